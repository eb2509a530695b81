/*
 * Builds the table entries through which a page controls its own window, asks for a path, opens a
 * web address or restarts the launcher. A window handler looks up the calling window at each call
 * and fails if it has closed meanwhile. The pickers block their worker on a future, which the
 * dialog's response on the main loop fulfils. The handlers capture the window set, the app and the
 * control by reference, so these must outlive the last call.
 */
#include "shell/shell_commands.hpp"

#include <future>
#include <memory>

#include "lib/permissions.hpp"
#include "shell/main_thread.hpp"
#include "shell/window_frame.hpp"

namespace quilmor::shell {

using lib::Json;

namespace {

enum class PickWhat { Folder, File };

// Must not be called on the main thread: the response that ends the wait comes from the main loop,
// so a wait there would never end. The result is the chosen path as text, or null if nothing was
// chosen.
Result<Json> pick_path(Windows& windows, const Json& start_dir, PickWhat what) {
    struct Picked {
        std::promise<Json> promise;
    };
    // Shared by this call and the signal's holder: get() can return on the worker while
    // set_value() is still finishing on the main thread, and the holder's reference keeps the
    // promise alive until then.
    auto picked = std::make_shared<Picked>();
    auto future = picked->promise.get_future();
    // The start folder is copied on the worker, before the closure is posted; anything but text,
    // such as null, becomes an empty string.
    post_to_main(
        [&windows, picked, what, start = start_dir.is_string() ? start_dir.get<std::string>() : std::string()] {
            Window* main = windows.find(lib::main_window);
            // Our reference stays with the dialog while it is shown; its answer
            // takes it back.
            const bool folder = what == PickWhat::Folder;
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                folder ? "Choose a folder" : "Choose a program", main != nullptr ? main->gtk : nullptr,
                folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Choose", "_Cancel");
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
            // The signal's closure owns this and frees it with the dialog.
            auto* holder = new std::shared_ptr<Picked>(picked);
            g_signal_connect_data(
                dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, std::shared_ptr<Picked>* p) {
                    // Takes over the reference from gtk_file_chooser_native_new() and drops it
                    // when this handler returns.
                    g_autoptr(GtkFileChooserNative) done = GTK_FILE_CHOOSER_NATIVE(d);
                    Json result = nullptr;
                    // Cancelling or closing the dialog gives another response and leaves the
                    // result null, which the caller receives as a success, not as a failure.
                    if (response == GTK_RESPONSE_ACCEPT) {
                        g_autofree char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                        // GTK gives no name for a choice without a local path; the promise must
                        // still be fulfilled then, or the worker would wait forever.
                        if (name != nullptr) result = std::string(name);
                    }
                    (*p)->promise.set_value(std::move(result));
                }),
                holder, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Picked>*>(data); },
                G_CONNECT_DEFAULT);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
    return future.get();
}

}  // namespace

void register_window_commands(lib::CommandTable& table, lib::App& app, Windows& windows, lib::AppControl& control) {
    using lib::ArgKind;
    using lib::Args;
    using lib::CallContext;
    using lib::Callers;
    using lib::Runs;
    // Wraps an action that needs nothing but the window. The action is a plain function pointer,
    // so the lambdas passed in cannot capture; a command that reads arguments or returns a value
    // needs its own handler.
    auto in_window = [&windows](void (*act)(Window*)) {
        return [&windows, act](const Args&, const CallContext& call) -> Result<Json> {
            Window* w = windows.find(call.window);
            if (w == nullptr) return fail("This window is gone");
            act(w);
            return Json(nullptr);
        };
    };
    table.add({"window_minimize", Runs::Sync, {}, in_window([](Window* w) { gtk_window_iconify(w->gtk); })});
    table.add({"window_toggle_maximize", Runs::Sync, {}, in_window([](Window* w) {
                   if (w->maximized) {
                       gtk_window_unmaximize(w->gtk);
                   } else {
                       gtk_window_maximize(w->gtk);
                   }
               })});
    // The same as the user closing the window: the main window may go to the
    // tray. From the player page it also says that the page has reported the
    // time played, so the window need not ask it again.
    table.add({"window_close",
               Runs::Sync,
               {},
               in_window([](Window* w) {
                   // Set ahead of the close request, so that the flag is already there when the
                   // close is handled.
                   if (w->label == lib::player_window) w->page_done = true;
                   gtk_window_close(w->gtk);
               }),
               Callers::MainAndPlayerWindows});
    table.add({"window_hide", Runs::Sync, {}, in_window([](Window* w) { gtk_widget_hide(GTK_WIDGET(w->gtk)); })});
    table.add({"window_show", Runs::Sync, {}, in_window([](Window* w) {
                   // Each call undoes a different state: a hidden window is shown, a minimised one
                   // restored, and one behind others raised.
                   gtk_widget_show(GTK_WIDGET(w->gtk));
                   gtk_window_deiconify(w->gtk);
                   gtk_window_present(w->gtk);
               })});
    table.add({"window_start_dragging", Runs::Sync, {}, in_window([](Window* w) { start_move(*w); })});
    table.add({"window_set_fullscreen",
               Runs::Sync,
               {{"fullscreen", ArgKind::Bool}},
               [&windows](const Args& args, const CallContext& call) -> Result<Json> {
                   Window* w = windows.find(call.window);
                   if (w == nullptr) return fail("This window is gone");
                   // GTK only passes the wish to the window manager, which may act later or not at
                   // all, so success here does not mean that the state has changed.
                   if (args["fullscreen"].get<bool>()) {
                       gtk_window_fullscreen(w->gtk);
                   } else {
                       gtk_window_unfullscreen(w->gtk);
                   }
                   return Json(nullptr);
               },
               Callers::MainAndPlayerWindows});
    table.add({"window_is_fullscreen",
               Runs::Sync,
               {},
               [&windows](const Args&, const CallContext& call) -> Result<Json> {
                   Window* w = windows.find(call.window);
                   if (w == nullptr) return fail("This window is gone");
                   // Read from the record, so a query straight after window_set_fullscreen may
                   // still get the old value.
                   return Json(w->fullscreen);
               },
               Callers::MainAndPlayerWindows});
    // Waits for the user's choice on a worker thread; the dialog itself runs
    // on the main loop, which keeps serving everything else meanwhile.
    table.add({"dialog_pick_folder",
               Runs::Async,
               {{"startDir", ArgKind::OptionalText}},
               [&windows](const Args& args, const CallContext&) {
                   return pick_path(windows, args["startDir"], PickWhat::Folder);
               }});
    // The Wine runner of the settings: a program the user picks.
    table.add({"dialog_pick_file",
               Runs::Async,
               {{"startDir", ArgKind::OptionalText}},
               [&windows](const Args& args, const CallContext&) {
                   return pick_path(windows, args["startDir"], PickWhat::File);
               }});
    table.add({"open_url",
               Runs::Async,
               {{"url", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   const std::string url = args["url"].get<std::string>();
                   g_autoptr(GUri) parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
                   const bool web = parsed != nullptr &&
                                    (g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 ||
                                     g_strcmp0(g_uri_get_scheme(parsed), "https") == 0) &&
                                    g_uri_get_host(parsed) != nullptr && *g_uri_get_host(parsed) != '\0';
                   if (!web) return fail("Only web addresses (http or https) can be opened");
                   if (!app.opener.open_url(url)) return fail("Couldn’t open " + url);
                   return Json(nullptr);
               }});
    table.add({"app_restart", Runs::Sync, {}, [&control](const Args&, const CallContext&) -> Result<Json> {
                   auto status = control.restart();
                   if (!status) return status.failure();
                   return Json(nullptr);
               }});
}

}  // namespace quilmor::shell
