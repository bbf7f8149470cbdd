/*
 * Decides every navigation in a program view. Each view's "decide-policy" signal gets its own copy
 * of the origin; navigation and new-window requests go through judgeNavigation. Only allowed
 * in-view navigations proceed; links that judgeNavigation marks for outside opening go to the
 * default browser asynchronously.
 */
#include "navigation_policy.h"

#include <cstdio>

#include "core/navigation.h"

namespace tolven::linux_host {
namespace {

// The URI is copied because the launch finishes later; the callback reports a failure on stderr
// and frees the copy.
void openInBrowser(const char* uri) {
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::fprintf(stderr, "tolven: could not open %s in the browser: %s\n", static_cast<char*>(data),
                       error->message);
          g_clear_error(&error);
        }
        g_free(data);
      },
      g_strdup(uri));
}

// Returning FALSE leaves the decision to WebKit's default handling; every other path decides
// explicitly and returns TRUE.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Responses (downloads, content types) are WebKit's business; navigations are ours.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const auto* ownOrigin = static_cast<const std::string*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A navigation counts as clicked only when it is a link activation carrying a user gesture; a
  // script-driven link load does not.
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       webkit_navigation_action_is_user_gesture(action);
  const NavigationVerdict verdict = judgeNavigation({uri != nullptr ? uri : "", clicked}, *ownOrigin);
  // A new window is never opened inside the program, not even for our own pages.
  if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (verdict == NavigationVerdict::OpenExternally) openInBrowser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// The origin string is freed by the destroy notify when the handler is disconnected, together with
// the view.
void installNavigationPolicy(WebKitWebView* view, const std::string& ownOrigin) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decidePolicy), new std::string(ownOrigin),
                        +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                        static_cast<GConnectFlags>(0));
}

}  // namespace tolven::linux_host
