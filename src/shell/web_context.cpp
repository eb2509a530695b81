#include "shell/web_context.hpp"

#include "os/config.hpp"
#include "shell/scheme.hpp"

namespace quilmor::shell {

namespace fs = std::filesystem;

namespace {

GObjectPtr<WebKitWebContext> make_context(const fs::path& data, const fs::path& cache, WebKitCacheModel model) {
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager));
    webkit_web_context_set_cache_model(context.get(), model);
    register_app_scheme(context.get());
    return context;
}

fs::path cache_root() { return fs::path(g_get_user_cache_dir()) / std::string(config::app_id) / "webview"; }

}  // namespace

void prepare_web_engine() {
    // Pages are painted on the processor unless the user asked otherwise
    // (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0). Our pages are flat 2D: painting
    // them through GL makes each web process compile a shader for every kind
    // of gradient, shadow and blur, which under Mesa's software renderer cost
    // 60 MiB in the web process for the store page alone (./dev bench
    // startup). Layers are still composited with GL, and WebGL in browser
    // games is not affected.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

WebKitWebContext* WebContexts::main() {
    if (m_main) return m_main.get();
    // Our document is one page served from memory: no cache worth keeping.
    m_main = make_context(m_data_dir / "webview" / "main", cache_root() / "main", WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (m_automation) {
        webkit_web_context_set_automation_allowed(m_main.get(), TRUE);
        g_signal_connect(m_main.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return m_main.get();
}

WebKitWebContext* WebContexts::player() {
    // WebKitWebDriver can drive the windows of one context only, so under
    // automation the player shares the main window's; everywhere else the
    // browser games keep their saves in a website-data folder of their own.
    if (m_automation) return main();
    if (m_player) return m_player.get();
    const fs::path data = m_data_dir / "webview" / "player";
    m_player = make_context(data, cache_root() / "player", WEBKIT_CACHE_MODEL_WEB_BROWSER);
    WebKitCookieManager* cookies =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(m_player.get()));
    webkit_cookie_manager_set_persistent_storage(cookies, (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return m_player.get();
}

void WebContexts::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, WebContexts* self) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::product_name).c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, WebContexts* contexts) -> WebKitWebView* {
                         return contexts->m_main_view();
                     }),
                     self);
}

}  // namespace quilmor::shell
