// A small error-or-value type: errors are values, never exceptions across modules.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tollwick {

// Err wraps an error so that a Result constructor can tell it apart from a value, even when T and
// E are the same type.
template <class E>
struct Err {
    E error;
};

// The error type is the decayed argument type, so err(s) on a std::string lvalue builds an
// Err<std::string> holding a copy.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Excluding Result and T sends copies and moves to the copy constructors and to the two
    // constructors above, so this template only handles real conversions into T.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Result> &&
                                                !std::is_same_v<std::decay_t<U>, T>>>
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    // The E alternative is built from the moved G, so G need only be something E can be
    // constructed from.
    template <class G>
    Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The asserts are compiled out under NDEBUG, and then a wrong-side call reaches std::get,
    // which throws std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // The fallback is taken by value and moved out on failure; on success the held value is
    // copied, so a const Result can use this.
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    // Index 0 holds the value and index 1 the error, and ok() reads only this index; the
    // in_place_index constructors keep the two apart even when T and E are the same type.
    std::variant<T, E> v_;
};

// A void result holds only an optional error: an empty optional means success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // Default construction is success, which is what `return {};` produces in functions returning
    // Res<void>.
    Result() = default;
    template <class G>
    Result(Err<G> e) : e_(std::move(e.error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }

    E& error() & { assert(!ok()); return *e_; }
    const E& error() const& { assert(!ok()); return *e_; }
    E&& error() && { assert(!ok()); return std::move(*e_); }

private:
    std::optional<E> e_;
};

}  // namespace tollwick
