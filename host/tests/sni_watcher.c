/* The panel's half of the tray protocol, for the end-to-end tests: owns
 * org.kde.StatusNotifierWatcher on the session bus, says it has a host, and prints
 * "item <bus name> <object path>" for each StatusNotifierItem that registers. The test then
 * drives the item over the bus the way a panel does. */
#include <gio/gio.h>
#include <stdio.h>

static const char *kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

static GPtrArray *items;

static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *call, gpointer data) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *arg = NULL;
    g_variant_get(params, "(&s)", &arg);
    /* An item names either its object path (on the sender's connection) or a bus name. */
    const gchar *service = arg[0] == '/' ? sender : arg;
    const gchar *object = arg[0] == '/' ? arg : "/StatusNotifierItem";
    gchar *entry = g_strdup_printf("%s%s", service, object);
    g_ptr_array_add(items, entry);
    printf("item %s %s\n", service, object);
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, path, iface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry), NULL);
  }
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                        const gchar *name, GError **error, gpointer data) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; i++) g_variant_builder_add(&list, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&list);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL};

static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  printf("watching\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection *bus, const gchar *name, gpointer loop) {
  fprintf(stderr, "could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(void) {
  items = g_ptr_array_new();
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 1;
}
