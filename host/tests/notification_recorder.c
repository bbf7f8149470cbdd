/* A desktop notification service for the end-to-end tests: owns
 * org.freedesktop.Notifications on the session bus, prints "ready" once it does, then one
 * line per Notify call: "notify <id> " and the call's arguments as GVariant text. A line
 * "click <id>" on standard input makes it send ActionInvoked(<id>, "default") and then
 * NotificationClosed(<id>, 2), as a desktop does when the user clicks a notification.
 * With --no-markup it does not offer "body-markup" among its capabilities. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Introspection data for the one interface served. GDBus checks incoming calls against these
   signatures before on_call runs, so they must match what clients send. */
static const char *kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

/* Cleared by --no-markup in main before the loop runs, and read on each GetCapabilities. */
static gboolean markup = TRUE;
/* Ids start at 1 and grow by one per Notify; every call takes the next number, even one that names
   an id to replace. */
static guint32 next_id = 1;
/* Set once the bus is acquired; on_input checks it, so a click line read before then is ignored. */
static GDBusConnection *connection;

/* One handler serves every method, dispatching on the name. CloseNotification and any other name
   get an empty reply. */
static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *call, gpointer data) {
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    g_variant_builder_add(&caps, "s", "actions");
    if (markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &caps));
  } else if (g_strcmp0(method, "Notify") == 0) {
    const guint32 id = next_id++;
    /* Prints the whole argument tuple as GVariant text without type annotations. Tests can then
       match app name, id to replace, icon, summary, body, actions, hints and timeout on one line. */
    gchar *text = g_variant_print(params, FALSE);
    printf("notify %u %s\n", id, text);
    /* When stdout is a pipe it is block buffered, so each line is flushed for the reader to see it
       at once. */
    fflush(stdout);
    g_free(text);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "recorder", "tolven", "1", "1.2"));
  } else {
    /* CloseNotification lands here and only acknowledges; no NotificationClosed is sent for it. */
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

/* Only method calls are handled; no property getter or setter is given. */
static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL};

/* The bus-acquired callback runs before the name is requested, so the object is registered before
   on_name prints ready. The node info is kept for the life of the process. */
static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  connection = bus;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVtable, NULL,
                                    NULL, NULL);
}

/* Printing ready only once the name is owned lets a test start its client without racing the
   registration. */
static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}

/* Quits the loop so main returns, for example when another service already holds the name. */
static void on_lost(GDBusConnection *bus, const gchar *name, gpointer loop) {
  fprintf(stderr, "could not own %s\n", name);
  g_main_loop_quit(loop);
}

/* Reads one line per wakeup. End of input, or any status other than NORMAL, quits the loop, so
   closing stdin stops the recorder. */
static gboolean on_input(GIOChannel *channel, GIOCondition condition, gpointer loop) {
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  guint32 id = 0;
  /* Lines other than click are ignored, as is a click that arrives before the connection exists.
     The id is not checked against the notifications handed out. */
  if (sscanf(line, "click %u", &id) == 1 && connection != NULL) {
    const char *path = "/org/freedesktop/Notifications";
    const char *iface = "org.freedesktop.Notifications";
    /* Emitted with no destination, so every listener on the bus receives both signals. */
    g_dbus_connection_emit_signal(connection, NULL, path, iface, "ActionInvoked", g_variant_new("(us)", id, "default"),
                                  NULL);
    g_dbus_connection_emit_signal(connection, NULL, path, iface, "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                  NULL);
    /* Flushes before printing clicked, so a test that waits for that line knows both signals have
       been sent. */
    g_dbus_connection_flush_sync(connection, NULL, NULL);
    printf("clicked %u\n", id);
    fflush(stdout);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--no-markup") == 0) markup = FALSE;
  }
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  /* Watches file descriptor 0; HUP is included so that end of input also wakes on_input. */
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, loop);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 0;
}
