// What the command line prints passes through here: text from outside (the
// store's codes and names, error texts, archive paths) may hold control
// characters, and a terminal obeys them: "\x1b]0;…\x07" retitles the window,
// "\x1b[2J" clears it. They are dropped, all but line feeds, carriage returns
// and tabs, and the one sequence of our own, "\x1b[K", that clears the rest of
// the progress bar's line.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>

namespace quilmor::cli {

// `text` without C0 and C1 control characters and DEL, but for "\n", "\r",
// "\t" and "\x1b[K".
std::string printable(std::string_view text);

// A stream buffer that passes what is written to `out`, made printable.
class PrintableBuf final : public std::streambuf {
  public:
    explicit PrintableBuf(std::streambuf* out) : m_out(out) {}

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    std::streambuf* m_out;
    // A character that may begin a sequence whose end comes with the next write.
    std::string m_pending;
};

}  // namespace quilmor::cli
