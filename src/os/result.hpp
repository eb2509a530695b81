// Result<T>: a value or the user-facing message text of a failure.
// The back end returns these instead of throwing; the message is shown to the
// user unchanged, so it must already be the final wording.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quilmor {

// Most failures are just that; a few are a way of stopping that callers act
// on (an install paused or cancelled by the user) and carry no message.
enum class ErrorKind { Failed, Paused, Cancelled };

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Failed;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error paused() { return Error{{}, ErrorKind::Paused}; }
inline Error cancelled() { return Error{{}, ErrorKind::Cancelled}; }

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_v); }
    const T& value() const { return std::get<0>(m_v); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(m_v).message; }
    ErrorKind kind() const { return std::get<1>(m_v).kind; }
    // The failure whole, to pass on with its kind: `return r.failure();`.
    const Error& failure() const { return std::get<1>(m_v); }

  private:
    std::variant<T, Error> m_v;
};

// For operations that succeed with nothing to return.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace quilmor
