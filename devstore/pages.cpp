/*
 * Builds the HTML pages of the local store as strings, together with the HTTP status they are sent
 * with. Two templates are read at construction, and the methods, all const, fill copies of them
 * with data from the catalogue, the world or a device sign-in. The play page has a template of its
 * own; the others assemble a body and pass it through layout. Text values are escaped with h as
 * they are joined into markup, because layout inserts the body as it is.
 */
#include "pages.hpp"

#include <nlohmann/json.hpp>

#include "util.hpp"

namespace quilmor::devstore {

namespace {

// Replaces every {{key}} in its own copy of the text, so the stored template stays intact for the
// next page. The search resumes after the inserted value: a value that itself contains the mark is
// not expanded again, which also keeps the loop from running forever.
std::string fill(std::string text, const std::string& key, const std::string& value) {
    const std::string mark = "{{" + key + "}}";
    for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size()))
        text.replace(pos, mark.size(), value);
    return text;
}

// JSON placed inside a <script> element must not be able to close it.
std::string script_json(const nlohmann::ordered_json& j) {
    std::string out;
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw and the page would fail.
    for (char c : j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

std::string h(const std::string& s) { return html_escape(s); }

}  // namespace

// The templates are read once, so an edit to either file shows only after the service is started
// again.
Pages::Pages(const std::filesystem::path& web_dir)
    : m_layout(read_text_file(web_dir / "layout.html")), m_play(read_text_file(web_dir / "play.html")) {}

// The title is plain text and is escaped here, while the body is finished markup. Callers must
// escape what they put into the body and must not escape the title, or it would be escaped twice.
std::string Pages::layout(const std::string& title, const std::string& body) const {
    // The body goes in last so that text in it that looks like a placeholder stays as it is.
    return fill(fill(m_layout, "title", h(title)), "body", body);
}

// Takes both strings as plain text. The title is escaped separately for the heading and, inside
// layout, for the page title.
Page Pages::message(int status, const std::string& title, const std::string& text) const {
    return Page{status, layout(title, "<div class=\"card\"><h1>" + h(title) + "</h1><p>" + h(text) + "</p></div>")};
}

// Lists the games in catalogue order. The address shown comes from the world, which main gives its
// base URL once the port is bound, so it is right for a freely chosen port too.
Page Pages::index(const World& world) const {
    const Catalog& c = world.catalog();
    std::string rows;
    for (const auto& g : c.games) {
        std::string platforms;
        // A game with LINUX and WINDOWS builds that also runs in the browser shows "LINUX WINDOWS
        // WEB". A game may have no builds, which leaves just WEB or an empty cell.
        for (const auto& b : g.builds) platforms += b.platform + " ";
        if (g.web) platforms += "WEB";
        rows += "<tr><td><span class=\"swatch\" style=\"background:" + h(g.gradient) + "\">" + h(g.glyph) +
                "</span><a href=\"/games/" + h(g.slug) + "\">" + h(g.title) + "</a></td><td>" + h(g.genre) +
                "</td><td class=\"muted\">" + h(platforms) + "</td><td>" +
                (g.web ? "<a href=\"/play/" + h(g.slug) + "/\">play</a>" : "") + "</td></tr>";
    }
    std::string body =
        "<div class=\"card\"><h1>Local store</h1><p>Point the launcher here with <code>QUILMOR_API=" +
        h(world.base_url()) + "</code>. Signing in approves as the sample user <b>" + h(c.me().display_name) +
        "</b> (@" + h(c.me().username) +
        ").</p><p class=\"muted\">Run <code>quilmor-devstore --help</code> for the test options.</p></div>"
        "<div class=\"card\"><h2>Catalogue</h2><table><tr><th>Game</th><th>Genre</th><th>Builds</th>"
        "<th></th></tr>" +
        rows + "</table></div>";
    return Page{200, layout("Local store", body)};
}

// Serves both as the blank form and as the answer to a code that was not found: an empty message
// gives 200 and no error line, any other gives 404 with the message above the form.
Page Pages::device_entry(const std::string& message) const {
    std::string body =
        "<div class=\"card\"><h1>Connect a device</h1>" +
        (message.empty() ? "" : "<p class=\"bad\">" + h(message) + "</p>") +
        "<p>Enter the code the Quilmor app shows.</p>"
        "<form method=\"get\" action=\"/device\"><input type=\"text\" name=\"code\" "
        "placeholder=\"XXXX-XXXX\" autofocus> <button class=\"approve\" type=\"submit\">Continue</button>"
        "</form></div>";
    return Page{message.empty() ? 200 : 404, layout("Connect a device", body)};
}

Page Pages::device(const DevicePage& state, const User& me) const {
    using Kind = DevicePage::Kind;
    // The settled states return their own page from the switch; only Pending breaks out of it to
    // the confirmation form below, so the buttons are offered just while a decision is open.
    switch (state.kind) {
        case Kind::Unknown:
            return device_entry("There is no sign-in waiting for the code " + state.user_code + ".");
        case Kind::Expired:
            return message(410, "Code expired", "This code has expired. Start the sign-in again in the Quilmor app.");
        case Kind::Approved:
            return Page{200, layout("Signed in", "<div class=\"card\"><h1 class=\"ok\">You’re signed in</h1><p>" +
                                                     h(state.device_name) +
                                                     " is now connected to your account. You can close this tab and "
                                                     "return to the Quilmor app.</p></div>")};
        case Kind::Denied:
            return Page{200, layout("Sign-in refused", "<div class=\"card\"><h1 class=\"bad\">Sign-in refused</h1><p>" +
                                                           h(state.device_name) +
                                                           " was not connected to your account.</p></div>")};
        case Kind::Pending:
            break;
    }
    // The code travels in a hidden field, and the pressed button adds decision=approve or
    // decision=deny, so the POST carries all it needs to name the sign-in and the choice.
    std::string body =
        "<div class=\"card\"><h1>Sign in to the Quilmor app?</h1>"
        "<p>A device asks to use your account:</p><p><b>" +
        h(state.device_name) +
        "</b></p><p>Check that it shows this code:</p><div class=\"code\" data-testid=\"device-code\">" +
        h(state.user_code) + "</div><p class=\"muted\">You’re signed in on the web as " + h(me.display_name) + " (@" +
        h(me.username) +
        ").</p><form method=\"post\" action=\"/device\"><input type=\"hidden\" name=\"code\" value=\"" +
        h(state.user_code) +
        "\"><div class=\"buttons\"><button class=\"approve\" type=\"submit\" name=\"decision\" value=\"approve\">"
        "Approve</button><button class=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></div>"
        "</form></div>";
    return Page{200, layout("Confirm sign-in", body)};
}

Page Pages::play(const Game& g) const {
    nlohmann::ordered_json achievements = nlohmann::ordered_json::array();
    for (const auto& a : g.achievements) {
        // Achievements without a positive score are left out of what the browser game is given.
        if (a.score > 0)
            achievements.push_back({{"id", a.id}, {"name", a.name}, {"score", a.score}, {"hidden", a.hidden}});
    }
    nlohmann::ordered_json config{
        {"slug", g.slug}, {"title", g.title}, {"glyph", g.glyph}, {"colors", g.colors}, {"achievements", achievements}};
    // The title lands in HTML and is escaped with h, but the config goes through script_json
    // instead: HTML entities are not decoded inside a script element and would end up in the
    // strings.
    return Page{200, fill(fill(m_play, "title", h(g.title)), "config", script_json(config))};
}

Page Pages::game(const Game& g, const World& world) const {
    std::string paragraphs;
    std::size_t start = 0;
    // Splits the description at blank lines. For "One\n\nTwo" the first break is at 3, giving
    // "One" and a new start of 5; no further break is found, so end becomes the size, 8, "Two" is
    // added, and start becomes 10, which ends the loop. An empty description gives no paragraphs.
    while (start < g.description.size()) {
        auto end = g.description.find("\n\n", start);
        if (end == std::string::npos) end = g.description.size();
        paragraphs += "<p>" + h(g.description.substr(start, end - start)) + "</p>";
        start = end + 2;
    }
    std::string body = "<div class=\"card\" style=\"background:" + h(g.gradient) + "\"><h1>" + h(g.glyph) + " " +
                       h(g.title) + "</h1><p>" + h(g.tagline) + "</p></div><div class=\"card\">" + paragraphs +
                       (g.web ? "<p><a href=\"" + h(world.web_url(g)) + "\">Play in the browser</a></p>" : "") +
                       "</div>";
    return Page{200, layout(g.title, body)};
}

// The display name goes to layout unescaped, since layout escapes titles, but through h where it
// is joined into the body.
Page Pages::profile(const User& u) const {
    return Page{200, layout(u.display_name, "<div class=\"card\"><h1><span class=\"swatch\" style=\"background:" +
                                                h(u.avatar_color) + "\"></span>" + h(u.display_name) +
                                                "</h1><p class=\"muted\">@" + h(u.username) + "</p></div>")};
}

// No account is created here: the page only explains, with status 200, that the sample user is the
// one to sign in as.
Page Pages::registration() const {
    return message(200, "Create an account",
                   "The local store has one account, the sample user. Sign in from the Quilmor app and approve the "
                   "code here to use it.");
}

}  // namespace quilmor::devstore
