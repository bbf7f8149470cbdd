/*
 * Turns on WebDriver automation for the context and, on each automation session, labels the
 * session with the product name and version and answers its requests for a web view by calling the
 * getter given here.
 */
#include "automation.h"

#include "app_config.h"

namespace tolven::linux_host {

void allowAutomation(WebKitWebContext* context, std::function<WebKitWebView*()> mainView) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which lives as long as the process.
  auto* view = new std::function<WebKitWebView*()>(std::move(mainView));
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, config::kProductName);
                     webkit_application_info_set_version(info, config::kVersionParts[0], config::kVersionParts[1],
                                                        config::kVersionParts[2]);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // Every session gets the same getter pointer as user data, so each one drives
                     // whatever view the getter returns when asked.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer getView) {
                                        return (*static_cast<std::function<WebKitWebView*()>*>(getView))();
                                      }),
                                      data);
                   }),
                   view);
}

}  // namespace tolven::linux_host
