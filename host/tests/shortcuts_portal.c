/* The desktop's half of the global-shortcuts portal, for the end-to-end tests: a backend of
 * xdg-desktop-portal (org.freedesktop.impl.portal.GlobalShortcuts) under the bus name given
 * as its argument, as a compositor's portal backend would be. The real xdg-desktop-portal
 * stands between it and the program under test. It prints what it is asked:
 *   "ready", "session <session path> <app id>", "bind <session path> <id>=<trigger>...",
 *   "closed <session path>"
 * and reads lines "press <id>" and "release <id>" on stdin, which it reports as the
 * Activated and Deactivated signals of the last session that bound that id. */
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <stdio.h>
#include <string.h>

/* Two interfaces. Index 0 is the GlobalShortcuts backend served at the portal object path, and
   index 1 is the Session interface registered again at each session path. The code picks them by
   index, so their order here matters. */
static const char *kXml =
    "<node>"
    "<interface name='org.freedesktop.impl.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
    "<arg type='a(sa{sv})' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='ListShortcuts'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
    "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
    "<signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    "<signal name='Deactivated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    "<signal name='ShortcutsChanged'><arg type='o'/><arg type='a(sa{sv})'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.impl.portal.Session'>"
    "<method name='Close'/>"
    "<signal name='Closed'/>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "</node>";

/* The one session-bus connection, used to register objects, own the name and emit signals. */
static GDBusConnection *bus;
/* Parsed once in main and kept for the process, since every CreateSession registers a session
   object from it. */
static GDBusNodeInfo *info;
/* session path → its bound shortcuts (a(sa{sv})), and which sessions are open */
static GHashTable *bound;
/* Maps a session path to its object registration id so Close can unregister it. Keys are owned
   copies, and the integer values are stored in pointers, so a NULL lookup means no entry or a
   failed registration. */
static GHashTable *session_objects;

/* Declared separately so the format attribute lets the compiler check each call's arguments. */
static void say(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
/* Prints one formatted line and flushes it, so a reader on a pipe sees each line as soon as it is
   written. */
static void say(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  putchar('\n');
  fflush(stdout);
}

/* Handles Session.Close, the only method of that interface. It forgets the session's bindings,
   unregisters its object and drops its entry, then replies. */
static void on_session_call(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                            const gchar *method, GVariant *params, GDBusMethodInvocation *call, gpointer data) {
  say("closed %s", path);
  /* Removing the session from bound takes it out of session_with, so later presses of its ids
     report unbound unless another session bound them. */
  g_hash_table_remove(bound, path);
  gpointer id = g_hash_table_lookup(session_objects, path);
  if (id != NULL) g_dbus_connection_unregister_object(bus, GPOINTER_TO_UINT(id));
  g_hash_table_remove(session_objects, path);
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant *on_get(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                        const gchar *name, GError **error, gpointer data) {
  /* Answers every property read with 1; the version property is the only one on either interface. */
  return g_variant_new_uint32(1);
}

static const GDBusInterfaceVTable kSessionVtable = {on_session_call, on_get, NULL};

/* The shortcuts as bound: each keeps its description and gets the trigger it asked for. */
static GVariant *as_bound(GVariant *shortcuts, GString *line) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar *id = NULL;
  GVariant *props = NULL;
  /* "&s" borrows the id from the child, while "@a{sv}" returns a new reference to props that is
     released at the end of each pass. */
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    const gchar *trigger = "";
    const gchar *description = "";
    g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
    g_variant_lookup(props, "description", "&s", &description);
    g_string_append_printf(line, " %s=%s", id, trigger);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&out, "{sv}", "description", g_variant_new_string(description));
    g_variant_builder_add(&out, "{sv}", "trigger_description", g_variant_new_string(trigger));
    g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&out));
    g_variant_unref(props);
  }
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

/* Every backend method replies with response 0 and a results dictionary. The dictionary is empty
   except for the shortcuts entry of BindShortcuts, and of ListShortcuts when the session has bound
   something. */
static void on_call(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *call, gpointer data) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  if (g_strcmp0(method, "CreateSession") == 0) {
    const gchar *session = NULL;
    const gchar *app = NULL;
    /* The handle and the options are skipped by passing NULL; the borrowed "&o" and "&s" strings
       stay valid while params lives. */
    g_variant_get(params, "(o&o&s@a{sv})", NULL, &session, &app, NULL);
    /* Registers the session object at the path the frontend chose, which is where the frontend
       later calls Close. */
    guint id = g_dbus_connection_register_object(bus, session, info->interfaces[1], &kSessionVtable, NULL, NULL, NULL);
    g_hash_table_insert(session_objects, g_strdup(session), GUINT_TO_POINTER(id));
    /* An empty app id prints as a dash, so the line always has the same number of words. */
    say("session %s %s", session, app[0] != '\0' ? app : "-");
  } else if (g_strcmp0(method, "BindShortcuts") == 0) {
    const gchar *session = NULL;
    GVariant *shortcuts = NULL;
    g_variant_get(params, "(o&o@a(sa{sv})&s@a{sv})", NULL, &session, &shortcuts, NULL, NULL);
    GString *line = g_string_new("bind ");
    g_string_append(line, session);
    GVariant *list = as_bound(shortcuts, line);
    say("%s", line->str);
    g_string_free(line, TRUE);
    /* Replaces any earlier list for the session, so a second bind forgets the ids of the first. */
    g_hash_table_insert(bound, g_strdup(session), g_variant_ref(list));
    /* The builder takes its own reference to list, so the table entry and the reply each hold one
       before the local reference is dropped. */
    g_variant_builder_add(&results, "{sv}", "shortcuts", list);
    g_variant_unref(list);
    g_variant_unref(shortcuts);
  } else if (g_strcmp0(method, "ListShortcuts") == 0) {
    const gchar *session = NULL;
    g_variant_get(params, "(o&o)", NULL, &session);
    GVariant *list = g_hash_table_lookup(bound, session);
    if (list != NULL) g_variant_builder_add(&results, "{sv}", "shortcuts", list);
  }
  /* The floating dictionary from the builder is consumed by the outer tuple, so results needs no
     unref. */
  g_dbus_method_invocation_return_value(call, g_variant_new("(u@a{sv})", 0, g_variant_builder_end(&results)));
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL};

/* The newest open session that bound this id, or NULL. */
static const gchar *session_with(const gchar *id) {
  GHashTableIter iter;
  gpointer key, value;
  const gchar *found = NULL;
  g_hash_table_iter_init(&iter, bound);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    GVariantIter shortcuts;
    g_variant_iter_init(&shortcuts, value);
    const gchar *bound_id = NULL;
    /* Passing NULL for "@a{sv}" skips the properties without taking a reference. */
    while (g_variant_iter_next(&shortcuts, "(&s@a{sv})", &bound_id, NULL)) {
      if (g_strcmp0(bound_id, id) == 0 && (found == NULL || strcmp(key, found) > 0)) found = key;
    }
  }
  return found;
}

/* Runs whenever stdin is readable. It appends what is available to a buffer kept across calls and
   handles each complete line in it, leaving a partial line for the next call. */
static gboolean on_line(GObject *stream, gpointer data) {
  static GString *pending;
  if (pending == NULL) pending = g_string_new(NULL);
  char chunk[256];
  GError *error = NULL;
  gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), chunk, sizeof chunk, NULL, &error);
  /* A zero-length read means stdin was closed, so the process exits with status 0; a read error,
     such as nothing being ready yet, is dropped and the source keeps waiting. */
  if (n == 0) exit(0);
  if (n < 0) {
    g_clear_error(&error);
    return G_SOURCE_CONTINUE;
  }
  g_string_append_len(pending, chunk, n);
  char *end;
  while ((end = strchr(pending->str, '\n')) != NULL) {
    *end = '\0';
    /* Splits into at most two words, so an id containing spaces stays whole; a line with no space
       has no second word and is skipped. */
    char **words = g_strsplit(pending->str, " ", 2);
    if (words[0] != NULL && words[1] != NULL) {
      /* Any verb other than press is treated as release. */
      const gboolean press = strcmp(words[0], "press") == 0;
      const gchar *session = session_with(words[1]);
      if (session == NULL) {
        say("unbound %s", words[1]);
      } else {
        /* Signals leave from the portal object path with no destination. They carry the session,
           the id, the monotonic clock in milliseconds and an empty options dictionary. */
        g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.impl.portal.GlobalShortcuts", press ? "Activated" : "Deactivated",
                                      g_variant_new("(ost@a{sv})", session, words[1], (guint64)g_get_monotonic_time() / 1000,
                                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)),
                                      NULL);
        say("%s %s %s", press ? "pressed" : "released", session, words[1]);
      }
    }
    g_strfreev(words);
    /* Drops the handled line and its newline; the next strchr searches from the new start of the
       buffer. */
    g_string_erase(pending, 0, end - pending->str + 1);
  }
  return G_SOURCE_CONTINUE;
}

/* ready is printed once the name is owned, so a caller that looks up the name will find it. */
static void on_name(GDBusConnection *c, const gchar *name, gpointer data) { say("ready"); }

static void on_lost(GDBusConnection *c, const gchar *name, gpointer data) {
  fprintf(stderr, "could not own %s\n", name);
  /* Exits with status 1 if the name cannot be owned or is lost later. */
  exit(1);
}

int main(int argc, char **argv) {
  /* Takes exactly one argument, the bus name to own; anything else prints usage and returns 2. */
  if (argc != 2) {
    fprintf(stderr, "usage: %s BUS-NAME\n", argv[0]);
    return 2;
  }
  /* bound owns its keys and variants and frees them on remove or replace; session_objects owns
     only its keys. */
  bound = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_variant_unref);
  session_objects = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  info = g_dbus_node_info_new_for_xml(kXml, NULL);
  /* Errors are not collected; without a session bus the program just returns 1. */
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (bus == NULL) return 1;
  /* The backend object is registered before the name is requested, so it is in place when the
     first call arrives by name. */
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &kVtable, NULL, NULL,
                                    NULL);
  g_bus_own_name_on_connection(bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost, NULL, NULL);
  /* FALSE leaves fd 0 open when the stream is released. */
  GInputStream *in = g_unix_input_stream_new(0, FALSE);
  GSource *source = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(in), NULL);
  /* The double cast only fits the pollable-source callback into GSourceFunc; the source still
     calls it with the stream as its first argument. */
  g_source_set_callback(source, (GSourceFunc)(void (*)(void))on_line, NULL, NULL);
  g_source_attach(source, NULL);
  /* The loop is never quit; the process ends through exit in on_line or on_lost. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
