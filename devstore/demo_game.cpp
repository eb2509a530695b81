// quilmor-demo-game: the small program inside every build the local store
// service hands out. It shows which player it was started for and what the
// launcher gave it, so that a person (in its window) or a test (through
// QUILMOR_DEMO_OUTPUT) can check the launch.
//
// Environment it understands besides the launcher's QUILMOR_* variables:
//   QUILMOR_DEMO_AUTOQUIT=N  close after N seconds, also with a display
//   QUILMOR_DEMO_OUTPUT=FILE also write what it was given, as JSON, into FILE
//   QUILMOR_DEMO_EXIT=CODE   end with this exit code (default 0)
// Without a display it runs headless: it prints what it was given and ends by
// itself after about a second (or QUILMOR_DEMO_AUTOQUIT seconds).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#ifdef QUILMOR_DEMO_HAVE_GTK
#include <gtk/gtk.h>
#include <cmath>
#endif

// POSIX leaves this variable for the program to declare. collect walks it because getenv can only
// look up names known in advance.
extern char** environ;

namespace {

constexpr std::string_view token_arg = "--quilmor-token=";

// The player token is a credential: the game shows that it got one, and how
// long it is, but never the secret itself (its output ends up in logs).
std::string redact(std::string_view secret) {
    // A token that was given but is empty still yields a non-empty text, which lets an empty
    // token_summary mean that none was given.
    if (secret.empty()) return "(empty)";
    // Shows at most a quarter of the text and never more than 4 bytes: 3 bytes show none, 8 show
    // 2, 16 or more show 4. The length printed is in bytes as well.
    auto shown = std::min<std::size_t>(4, secret.size() / 4);
    return std::string(secret.substr(0, shown)) + "… (" + std::to_string(secret.size()) + " characters)";
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // The bytes are read as unsigned because a signed char would make those from 0x80 up negative,
    // and the test below 0x20 would then escape them. As it is, UTF-8 text passes through
    // unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

struct Given {
    std::vector<std::string> args;           // already redacted
    std::map<std::string, std::string> env;  // QUILMOR_* only, already redacted
    std::string cwd;
    std::string username;       // empty for a guest
    std::string token_summary;  // empty when no token was given
};

// Reads the arguments before the environment, so a token on the command line decides the summary
// and the variable only fills in when there was none. If the argument is repeated, the last one
// counts. Both copies are redacted before they are stored, so code that prints a Given needs no
// masking of its own.
Given collect(int argc, char** argv) {
    Given g;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(token_arg)) {
            g.token_summary = redact(arg.substr(token_arg.size()));
            g.args.push_back(std::string(token_arg) + g.token_summary);
        } else {
            g.args.emplace_back(arg);
        }
    }
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        if (!entry.starts_with("QUILMOR_")) continue;
        // Splits at the first "=", so a value may contain further ones: "QUILMOR_X=a=b" gives the
        // value "a=b".
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(entry.substr(0, eq));
        std::string_view value = entry.substr(eq + 1);
        if (name == "QUILMOR_PLAYER_TOKEN") {
            g.env[name] = redact(value);
            if (g.token_summary.empty()) g.token_summary = g.env[name];
        } else {
            g.env[name] = std::string(value);
        }
    }
    if (auto it = g.env.find("QUILMOR_USERNAME"); it != g.env.end()) g.username = it->second;
    std::error_code ec;
    // With an error code this does not throw; if the folder has been deleted, cwd is simply empty.
    g.cwd = std::filesystem::current_path(ec).string();
    return g;
}

void print(const Given& g, bool headless, double seconds) {
    std::cout << "Quilmor demo game – started for " << (g.username.empty() ? std::string("a guest") : "@" + g.username)
              << "\n";
    for (const auto& a : g.args) std::cout << "  argument: " << a << "\n";
    for (const auto& [k, v] : g.env) std::cout << "  " << k << "=" << v << "\n";
    std::cout << "  working folder: " << g.cwd << "\n";
    if (headless) std::cout << "No display: running headless, ending after " << seconds << " s\n";
    // Output to a pipe is buffered, so without the flush a reader would see these lines only after
    // the wait or the window has ended.
    std::cout.flush();
}

// Written through a sibling file and a rename, so that a test polling for the
// file never reads half of it.
void write_output(const char* path, const Given& g, bool headless) {
    std::string json = "{\n  \"headless\": " + std::string(headless ? "true" : "false") + ",\n";
    json += "  \"pid\": " + std::to_string(getpid()) + ",\n";
    json += "  \"cwd\": " + json_string(g.cwd) + ",\n";
    json += "  \"username\": " + (g.username.empty() ? std::string("null") : json_string(g.username)) + ",\n";
    json += "  \"args\": [";
    for (std::size_t i = 0; i < g.args.size(); ++i) json += (i ? ", " : "") + json_string(g.args[i]);
    json += "],\n  \"env\": {";
    // Tells the first entry from the rest for the commas, and afterwards an empty map from a
    // filled one: with no variables the object closes at once as {}, otherwise the brace goes on
    // its own line.
    bool first = true;
    for (const auto& [k, v] : g.env) {
        json += (first ? "\n    " : ",\n    ") + json_string(k) + ": " + json_string(v);
        first = false;
    }
    json += first ? "}\n}\n" : "\n  }\n}\n";
    std::string tmp = std::string(path) + ".tmp";
    {
        // The stream lives in its own block so that it is flushed and closed before the rename
        // makes the file visible under its final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << json;
        if (!out) {
            std::cerr << "quilmor-demo-game: cannot write " << tmp << "\n";
            return;
        }
    }
    // Failures are reported on stderr only; the program carries on and its exit code is not
    // affected.
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::cerr << "quilmor-demo-game: cannot write " << path << ": " << ec.message() << "\n";
}

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    // Accepts the text only if it was read to its end and is not negative: "2.5" gives 2.5, while
    // "5s", "abc" and "-1" give the fallback.
    return (end != v && *end == '\0' && d >= 0) ? d : fallback;
}

int exit_code() {
    const char* v = std::getenv("QUILMOR_DEMO_EXIT");
    // Text that is not a number gives 0. Linux passes on only the low 8 bits, so 256 also arrives
    // as 0.
    return v != nullptr ? std::atoi(v) : 0;
}

#ifdef QUILMOR_DEMO_HAVE_GTK

struct Ball {
    double x = 40, y = 40, dx = 2.6, dy = 1.9;
};

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* ball = static_cast<Ball*>(data);
    double w = gtk_widget_get_allocated_width(widget);
    double h = gtk_widget_get_allocated_height(widget);
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(bg, 0, 0.04, 0.04, 0.08);
    cairo_pattern_add_color_stop_rgb(bg, 1, 0.16, 0.05, 0.30);
    cairo_set_source(cr, bg);
    cairo_paint(cr);
    // The context holds its own reference from cairo_set_source, so ours can be dropped here.
    cairo_pattern_destroy(bg);
    cairo_set_source_rgb(cr, 1.0, 0.18, 0.53);
    cairo_arc(cr, ball->x, ball->y, 14, 0, 2 * M_PI);
    cairo_fill(cr);
    // FALSE lets GTK go on with its other draw handlers.
    return FALSE;
}

// Runs once per frame, and the step is in pixels per frame, so the speed follows the display's
// refresh rate.
gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    auto* ball = static_cast<Ball*>(data);
    double w = gtk_widget_get_allocated_width(widget);
    double h = gtk_widget_get_allocated_height(widget);
    ball->x += ball->dx;
    ball->y += ball->dy;
    if (ball->x < 14 || ball->x > w - 14) ball->dx = -ball->dx;
    if (ball->y < 14 || ball->y > h - 14) ball->dy = -ball->dy;
    // Clamping after the turn puts the ball back on the edge so that it cannot get stuck outside,
    // turning every frame. At width 480, 465 + 2.6 = 467.6 is past 466: the step becomes -2.6, x
    // becomes 466, and the next frame gives 463.4. The inner max keeps the upper bound from
    // falling below 14 in a tiny area, which std::clamp does not allow.
    ball->x = std::clamp(ball->x, 14.0, std::max(14.0, w - 14));
    ball->y = std::clamp(ball->y, 14.0, std::max(14.0, h - 14));
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

gboolean quit_soon(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// Blocks until the main loop ends, and needs a successful gtk_init_check before it. Closing the
// window and the Quit button both end the loop through "destroy"; the timer ends it directly.
void run_window(const Given& g, double autoquit) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quilmor demo game");
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 360);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(window), box);

    std::string who = g.username.empty() ? "Playing as a guest" : "Playing as @" + g.username;
    GtkWidget* title = gtk_label_new(nullptr);
    // The name is escaped because a "<" or "&" in it would break the markup. The details label
    // below takes plain text and needs no escaping.
    g_autofree gchar* markup = g_markup_printf_escaped("<span size='x-large' weight='bold'>%s</span>", who.c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);

    std::string details;
    for (const auto& [k, v] : g.env) details.append(k).append(" = ").append(v).append("\n");
    for (const auto& a : g.args) details.append("argument: ").append(a).append("\n");
    if (details.empty()) details = "Started without any launcher variables.\n";
    GtkWidget* info = gtk_label_new(details.c_str());
    gtk_label_set_selectable(GTK_LABEL(info), TRUE);
    gtk_label_set_xalign(GTK_LABEL(info), 0);
    gtk_box_pack_start(GTK_BOX(box), info, FALSE, FALSE, 0);

    // Static because the callbacks keep its address, and after a timed quit the window still
    // exists when this function returns.
    static Ball ball;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 480, 140);
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), &ball);
    gtk_widget_add_tick_callback(area, on_tick, &ball, nullptr);
    gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);

    GtkWidget* quit = gtk_button_new_with_label("Quit");
    // The swapped form passes `window` as the first argument, so the click destroys the window and
    // not the button.
    g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_widget_destroy), window);
    gtk_box_pack_start(GTK_BOX(box), quit, FALSE, FALSE, 0);

    if (autoquit > 0) g_timeout_add(static_cast<guint>(autoquit * 1000), quit_soon, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}

#endif

}  // namespace

int main(int argc, char** argv) {
    // Must come before gtk_init_check, which removes the options it recognises from argc and argv.
    Given given = collect(argc, argv);
    double autoquit = env_seconds("QUILMOR_DEMO_AUTOQUIT", 0);
    const char* output = std::getenv("QUILMOR_DEMO_OUTPUT");

    bool headless = true;
#ifdef QUILMOR_DEMO_HAVE_GTK
    // Asking GTK without any display variable would only print warnings.
    if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) {
        // Unlike gtk_init, this returns false when the display cannot be opened instead of ending
        // the program, so a stale DISPLAY falls back to headless.
        headless = !gtk_init_check(&argc, &argv);
    }
#endif

    // With QUILMOR_DEMO_AUTOQUIT=5 both modes end after 5 seconds. Unset or 0, a headless run
    // lasts 1 second and a window stays open until it is closed.
    double seconds = headless ? (autoquit > 0 ? autoquit : 1.0) : autoquit;
    print(given, headless, seconds);
    // Written before the wait or the window, so a test can read it while the program is still
    // running.
    if (output != nullptr && *output != '\0') write_output(output, given, headless);

    if (headless) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    } else {
#ifdef QUILMOR_DEMO_HAVE_GTK
        run_window(given, autoquit);
#endif
    }
    std::cout << "Quilmor demo game – bye\n";
    return exit_code();
}
