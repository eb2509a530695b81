/*
 * Filters terminal output byte by byte, dropping control characters except the few allowed ones.
 * printable() does this for a complete text, and PrintableBuf applies it to a stream whose writes
 * may be cut anywhere, holding back an unfinished tail in m_pending until the next write or a
 * flush.
 */
#include "cli/terminal_text.hpp"

namespace quilmor::cli {

namespace {

constexpr std::string_view clear_line = "\x1b[K";

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            out.push_back(static_cast<char>(c));
        } else if (c == 0x1b && text.substr(i).starts_with(clear_line)) {
            out += clear_line;
            // The loop's own ++i steps over the last byte, so only the other two are skipped here.
            i += clear_line.size() - 1;
        } else if (c < 0x20 || c == 0x7f) {
            continue;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F, the C1 controls, in UTF-8.
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::streambuf::int_type PrintableBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    // A character that xsputn holds back still counts as written, so this reports success for it.
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize PrintableBuf::xsputn(const char* s, std::streamsize n) {
    std::string text = std::move(m_pending);
    m_pending.clear();
    text.append(s, static_cast<size_t>(n));
    // A sequence or a two-byte character cut by the end of this write waits
    // for the next one.
    size_t keep = 0;
    // Only a proper prefix is held: text ending in "\x1b[" keeps 2 bytes back, while a complete
    // "\x1b[K" goes out at once.
    const size_t esc = text.rfind('\x1b');
    if (esc != std::string::npos && text.size() - esc < clear_line.size() &&
        clear_line.starts_with(std::string_view(text).substr(esc))) {
        keep = text.size() - esc;
    } else if (!text.empty() && static_cast<unsigned char>(text.back()) == 0xc2) {
        keep = 1;
    }
    m_pending = text.substr(text.size() - keep);
    text.resize(text.size() - keep);
    const std::string clean = printable(text);
    if (m_out->sputn(clean.data(), static_cast<std::streamsize>(clean.size())) !=
        static_cast<std::streamsize>(clean.size())) {
        return 0;
    }
    // The count is the caller's n, not the filtered length: a smaller number would look like a
    // failed write to the stream.
    return n;
}

int PrintableBuf::sync() {
    // A flush ends the wait for more input: a lone held "\x1b" is dropped here, and of "\x1b["
    // only the bracket is printed.
    if (!m_pending.empty()) {
        const std::string clean = printable(m_pending);
        m_pending.clear();
        m_out->sputn(clean.data(), static_cast<std::streamsize>(clean.size()));
    }
    return m_out->pubsync();
}

}  // namespace quilmor::cli
