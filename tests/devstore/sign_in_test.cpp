// The device sign-in as the launcher and the user's browser see it: codes,
// polling answers, the confirmation page and its form.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "devstore_fixture.hpp"

using namespace devstore_test;

namespace {

// Sent without a token, since nobody is signed in yet. The status check is EXPECT and not ASSERT
// because a function that returns a value cannot use the fatal form: a refused start is reported,
// and the caller goes on with whatever body came back.
Json start_sign_in(const Devstore& store, const std::string& name = "Quilmor app · linux · desk-7") {
    auto a = call(store, "POST", "/api/launcher/auth/device", {{"name", name}}, std::nullopt);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.data;
}

// at() throws when the start answer holds no device_code, so a broken start ends the test here
// instead of polling with a null code.
ApiAnswer poll(const Devstore& store, const Json& device) {
    return call(store, "POST", "/api/launcher/auth/token", {{"device_code", device.at("device_code")}}, std::nullopt);
}

// What a browser does with the confirmation page: read the form, press a button.
struct ConfirmationForm {
    std::string action;
    std::string code;
    std::vector<std::string> decisions;
};

// A part that is not found stays empty rather than failing here, so the tests notice a missing
// form when they compare the fields. The patterns expect the attributes in exactly this order; a
// page that writes them in another order reads as having no form.
ConfirmationForm read_form(const std::string& html) {
    ConfirmationForm f;
    std::smatch m;
    if (std::regex_search(html, m, std::regex(R"re(<form method="post" action="([^"]+)")re"))) f.action = m[1];
    if (std::regex_search(html, m, std::regex(R"re(<input type="hidden" name="code" value="([^"]+)")re")))
        f.code = m[1];
    // Each button becomes "value=label", so one comparison covers both what is sent and what the
    // user reads: value approve with the label Approve gives "approve=Approve". Other attributes
    // may stand before name or after value, but not between the two.
    std::regex button(R"re(<button[^>]*name="decision" value="([^"]+)"[^>]*>([^<]+)</button>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), button); it != std::sregex_iterator(); ++it)
        f.decisions.push_back((*it)[1].str() + "=" + (*it)[2].str());
    return f;
}

// The client is already bound to the service's address and wants only the path. A URL that points
// elsewhere is reported but not fatal, and substr throws if it is shorter than the base address.
std::string path_of(const std::string& url, const Devstore& store) {
    EXPECT_TRUE(url.starts_with(store.base_url())) << url;
    return url.substr(store.base_url().size());
}

// The decision is passed separately from form.decisions, so it is not checked against the buttons
// the page offered. The result is empty when no HTTP answer came back; test it before using ->.
httplib::Result press(const Devstore& store, const ConfirmationForm& form, const std::string& decision) {
    return store.client().Post(form.action, httplib::Params{{"code", form.code}, {"decision", decision}});
}

TEST(SignIn, StartGivesCodesAndAConfirmationPageOnTheService) {
    Devstore store;
    Json d = start_sign_in(store);
    EXPECT_TRUE(d["device_code"].is_string());
    // regex_match has to cover the whole string, so a longer code or one with stray characters
    // around it fails too.
    EXPECT_TRUE(std::regex_match(d["user_code"].get<std::string>(), std::regex("[A-Z]{4}-[A-Z]{4}")));
    // 600 and 5 are what a service started without options announces; CodesExpireAfterExpiresIn
    // sets both by option.
    EXPECT_EQ(d["expires_in"], 600);
    EXPECT_EQ(d["interval"], 5);
    std::string page_url = d["verification_uri_complete"];
    EXPECT_EQ(page_url, store.base_url() + "/device?code=" + d["user_code"].get<std::string>());

    auto page = store.client().Get(path_of(page_url, store));
    // Fatal on purpose: without an answer the result holds no response, and the lines below would
    // dereference nothing.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(d["user_code"].get<std::string>()), std::string::npos);
    EXPECT_NE(page->body.find("Quilmor app · linux · desk-7"), std::string::npos);
    ConfirmationForm form = read_form(page->body);
    EXPECT_EQ(form.action, "/device");
    EXPECT_EQ(form.code, d["user_code"]);
    // Compares the order as well: approve has to come before deny.
    EXPECT_EQ(form.decisions, (std::vector<std::string>{"approve=Approve", "deny=Deny"}));
}

TEST(SignIn, PendingUntilApprovedOnThePageThenTheToken) {
    Devstore store;
    Json d = start_sign_in(store);
    auto pending = poll(store, d);
    // Waiting is also answered with status 400, so a client must read the error text to tell "ask
    // again" from a final refusal.
    EXPECT_EQ(pending.status, 400);
    EXPECT_EQ(pending.data["error"], "authorization_pending");

    auto page = store.client().Get(path_of(d["verification_uri_complete"], store));
    ASSERT_TRUE(page);
    // The form is read from the page just fetched, so this covers the whole way from the link to
    // the button, not only the endpoint behind it.
    auto approved = press(store, read_form(page->body), "approve");
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);
    EXPECT_NE(approved->body.find("signed in"), std::string::npos);

    auto ok = poll(store, d);
    ASSERT_EQ(ok.status, 200) << ok.raw;
    std::string token = ok.data["access_token"];
    EXPECT_TRUE(token.starts_with("qlt_")) << token;
    // The prefix takes four characters, so at least 17 more must follow it.
    EXPECT_GT(token.size(), 20u);
    EXPECT_EQ(ok.data["user"]["username"], "nova");
    EXPECT_TRUE(ok.data["user"]["displayName"].is_string());

    // Polls that were in flight when the user approved get the same token.
    EXPECT_EQ(poll(store, d).data["access_token"], token);
    // Shows that the token is accepted by another endpoint and belongs to the same user the poll
    // named.
    auto me = call(store, "GET", "/api/launcher/me", nullptr, token);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.data["user"]["username"], "nova");
}

TEST(SignIn, AutoApproveAnswersTheTokenAtTheFirstPoll) {
    Devstore store({"--auto-approve"});
    // No page is opened between start and poll, so the approval can only come from the option.
    auto ok = poll(store, start_sign_in(store));
    ASSERT_EQ(ok.status, 200) << ok.raw;
    EXPECT_TRUE(ok.data["access_token"].get<std::string>().starts_with("qlt_"));
    EXPECT_EQ(call(store, "GET", "/api/launcher/me", nullptr, ok.data["access_token"].get<std::string>()).status, 200);
}

TEST(SignIn, DenyIsFinal) {
    Devstore store;
    Json d = start_sign_in(store);
    auto page = store.client().Get(path_of(d["verification_uri_complete"], store));
    ASSERT_TRUE(page);
    ConfirmationForm form = read_form(page->body);
    auto denied = press(store, form, "deny");
    ASSERT_TRUE(denied);
    EXPECT_NE(denied->body.find("refused"), std::string::npos);
    EXPECT_EQ(poll(store, d).data["error"], "access_denied");
    // The answer to this press is not looked at; what counts is that the next poll still says
    // access_denied.
    press(store, form, "approve");
    EXPECT_EQ(poll(store, d).data["error"], "access_denied");
}

TEST(SignIn, CodesExpireAfterExpiresIn) {
    Devstore store({"--code-ttl", "1", "--poll-interval", "1"});
    Json d = start_sign_in(store);
    EXPECT_EQ(d["expires_in"], 1);
    EXPECT_EQ(d["interval"], 1);
    // Has to run within the one second the code lives. It shows that the code was good first, so
    // the later expired_token comes from time passing.
    EXPECT_EQ(poll(store, d).data["error"], "authorization_pending");
    // More than a full second beyond the code's life, so the result does not hang on how fractions
    // of a second are rounded.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(poll(store, d).data["error"], "expired_token");
    auto page = store.client().Get(path_of(d["verification_uri_complete"], store));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 410);
    // An approval that comes too late changes nothing.
    auto late = press(store, ConfirmationForm{"/device", d["user_code"], {}}, "approve");
    // The form was put together from the user code rather than read from the page, because the
    // page of an expired code is only checked for its status.
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 410);
    EXPECT_EQ(poll(store, d).data["error"], "expired_token");
}

TEST(SignIn, UnknownCodesAndBadInput) {
    Devstore store;
    auto unknown = call(store, "POST", "/api/launcher/auth/token", {{"device_code", "qdc_nothing"}}, std::nullopt);
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.data["error"], "invalid_grant");
    // A request without the field gets a different error from one with an unknown code, so the two
    // mistakes can be told apart.
    auto missing = call(store, "POST", "/api/launcher/auth/token", Json::object(), std::nullopt);
    EXPECT_EQ(missing.data["error"], "invalid_request");

    auto page = store.client().Get("/device?code=ABCD-EFGH");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    EXPECT_NE(page->body.find("name=\"code\""), std::string::npos) << "offers to type the code again";
    // The same unknown code gave 404 on the page above; with a decision that is neither approve
    // nor deny the answer is 400 instead.
    auto bad = store.client().Post("/device", httplib::Params{{"code", "ABCD-EFGH"}, {"decision", "maybe"}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST(SignIn, TheDeviceNameIsShownAsTextNotMarkup) {
    Devstore store;
    Json d = start_sign_in(store, "<script>alert(1)</script> & co");
    auto page = store.client().Get(path_of(d["verification_uri_complete"], store));
    ASSERT_TRUE(page);
    // Both checks are needed: the first alone would also pass if the page left the name out, the
    // second alone if it showed the name twice, once unescaped.
    EXPECT_EQ(page->body.find("<script>alert"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"), std::string::npos);
}

TEST(SignIn, TheCodeMayBeTypedInLowerCaseWithoutTheDash) {
    Devstore store;
    Json d = start_sign_in(store);
    std::string code = d["user_code"];
    std::string typed;
    // Drops the dash and shifts each capital by the distance between 'A' and 'a', so "KQRT-MNBV"
    // becomes "kqrtmnbv". This works only because codes consist of A to Z and one dash.
    for (char c : code)
        if (c != '-') typed += static_cast<char>(c - 'A' + 'a');
    auto page = store.client().Get("/device?code=" + typed);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The form must carry the code in its issued spelling, not as typed. Fatal, since the press
    // below sends whatever the form holds.
    ASSERT_EQ(read_form(page->body).code, code);
    press(store, read_form(page->body), "approve");
    EXPECT_EQ(poll(store, d).status, 200);
}

}  // namespace
