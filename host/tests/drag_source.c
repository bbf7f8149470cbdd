/* A window titled "drag source" at (x, y) = argv[2], argv[3] that offers the file argv[1]
 * (as text/uri-list) when dragged, so a test can drop a real file on another window with
 * xdotool. Prints "ready" once shown and "dropped" when the drop target took it. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar *uri;

static void on_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                   gpointer user) {
  gchar *uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, uris);
}

static void on_end(GtkWidget *widget, GdkDragContext *context, gpointer user) {
  printf("drag-ended\n");
  fflush(stdout);
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer user) {
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  gtk_init(&argc, &argv);
  uri = g_filename_to_uri(argv[1], NULL, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("combat log"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
