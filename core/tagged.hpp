#pragma once
// Tagged records and the untagged choice.
//
// A tagged record is a std::variant (or a type derived publicly from one)
// whose alternatives are its kinds; its JSON form is an object whose member
// "type" names the kind, beside the kind's own members:
//
//   using BackgroundConfig = std::variant<SolidBackground, LinearGradient, ImageBackground>;
//   template <>
//   struct TaggedTraits<BackgroundConfig> {
//     static constexpr std::string_view name = "BackgroundConfig";
//     // The tag of each alternative, in the variant's order.
//     static constexpr std::array<std::string_view, 3> tags{"solid", "linear", "image"};
//   };
//
// Each kind is a declared record (record.hpp), or an empty struct for a kind
// without members. Error texts name a kind "struct variant <name>::<Kind>",
// <Kind> being the tag in UpperCamel case ("follow_cursor_start" gives
// FollowCursorStart); a `kind_names` array beside `tags` overrides that. A kind
// whose members read or write differently specialises `KindBody<Kind>`.
//
// Reading: "type" may stand anywhere; no "type" fails with "missing field
// `type`", two with "duplicate field `type`", a tag that is not a string with
// "invalid type: ..., expected variant identifier" (inside collected members
// the kind's index as an integer is accepted too), an unknown tag with
// "unknown variant `<tag>`, expected one of ...". The array form is the tag
// followed by the kind's members in declared order. The kind's members, and
// everything below them, are read from collected members (ReadMode::collected).
// Writing: "type" first, then the members in declared order in a line; in a
// value tree all members ordered by name.
//
// The untagged choice: a std::variant whose alternatives are tried in order,
// each read in the mode of the place where the choice stands; the first that
// reads wins. Declare:
//
//   template <>
//   struct UntaggedTraits<CursorPresetSel> {
//     static constexpr std::string_view name = "CursorPresetSel";
//   };
//
// When no alternative reads, the error is "data did not match any variant of
// untagged enum <name>".
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/record.hpp"

namespace tapeloom {

template <class T>
struct TaggedTraits;

template <class T>
struct UntaggedTraits;

namespace tagged_detail {

template <class... A>
std::variant<A...> variant_base_of(const std::variant<A...>&);

// Tag names in UpperCamel case, computed once per tagged type.
std::vector<std::string> derive_kind_names(std::span<const std::string_view> tags);

}  // namespace tagged_detail

// The std::variant a tagged record or untagged choice is, or derives from.
template <class T>
using VariantOf = decltype(tagged_detail::variant_base_of(std::declval<const T&>()));

template <class T>
concept DeclaredTagged = requires {
  { TaggedTraits<T>::name } -> std::convertible_to<std::string_view>;
  { std::span<const std::string_view>(TaggedTraits<T>::tags) };
  typename VariantOf<T>;
} && std::variant_size_v<VariantOf<T>> == std::size(TaggedTraits<T>::tags);

template <class T>
concept DeclaredUntagged = requires {
  { UntaggedTraits<T>::name } -> std::convertible_to<std::string_view>;
  typename VariantOf<T>;
};

// Reads the tag value of a tagged record with kinds `tags`: a string naming a
// kind; inside collected members also the kind's index as an integer.
Status read_tag(const JsonValue& v, std::span<const std::string_view> tags, ReadMode mode, std::size_t& index);

// Finds and reads the one "type" member of an object form.
Status read_tag_member(std::span<const JsonMember> members, std::span<const std::string_view> tags, ReadMode mode,
                       std::size_t& index);

// How the members of one kind are read and written. The default serves kinds
// that are declared records and empty kinds. A specialisation gets the object
// form's members as written, the one "type" member among them (skip it), or
// the array form's elements after the tag.
template <class K>
struct KindBody {
  static Status read_members(std::span<const JsonMember> members, K& out, const RecordLabel&) {
    if constexpr (DeclaredRecord<K>) {
      return read_record_members(RecordTraits<K>::spec(), members, out, ReadMode::collected);
    } else {
      static_assert(std::is_empty_v<K>, "a kind must be a declared record or an empty struct");
      return {};
    }
  }
  static Status read_elements(std::span<const JsonValue> elements, K& out, const RecordLabel& label) {
    if constexpr (DeclaredRecord<K>) {
      return read_record_elements(RecordTraits<K>::spec(), label, elements, out, ReadMode::collected);
    } else {
      if (!elements.empty()) return fail(too_many_elements(elements.size(), 0, ReadMode::collected));
      return {};
    }
  }
  static void write_tree(const K& value, JsonValue& object) {
    if constexpr (DeclaredRecord<K>) write_record_tree(RecordTraits<K>::spec(), value, object);
  }
  static void write_text(const K& value, JsonObjectWriter& w) {
    if constexpr (DeclaredRecord<K>) write_record_text(RecordTraits<K>::spec(), value, w);
  }
};

template <DeclaredTagged T>
struct TaggedCodec {
  using Variant = VariantOf<T>;
  static constexpr std::size_t kKinds = std::variant_size_v<Variant>;

  static std::span<const std::string_view> tags() { return TaggedTraits<T>::tags; }

  static std::string_view kind_name(std::size_t index) {
    if constexpr (requires { TaggedTraits<T>::kind_names; }) {
      return TaggedTraits<T>::kind_names[index];
    } else {
      static const std::vector<std::string> names = tagged_detail::derive_kind_names(tags());
      return names[index];
    }
  }
  static RecordLabel label(std::size_t index) { return RecordLabel{TaggedTraits<T>::name, kind_name(index)}; }
  static std::string_view tag_of(const T& value) { return tags()[static_cast<const Variant&>(value).index()]; }

  static Status read(const JsonValue& v, T& out, ReadMode mode) {
    std::size_t index = 0;
    if (v.is_object()) {
      const JsonObject& members = v.as_object();
      if (Status s = read_tag_member(members, tags(), mode, index); !s) return s;
      return dispatch(index, [&]<std::size_t I>(auto& kind) {
        return KindBody<std::variant_alternative_t<I, Variant>>::read_members(members, kind, label(I));
      }, out);
    }
    if (v.is_array()) {
      const JsonArray& a = v.as_array();
      if (a.empty()) return fail(missing_field("type"));
      if (Status s = read_tag(a.front(), tags(), mode, index); !s) return s;
      std::span<const JsonValue> rest(a.data() + 1, a.size() - 1);
      return dispatch(index, [&]<std::size_t I>(auto& kind) {
        return KindBody<std::variant_alternative_t<I, Variant>>::read_elements(rest, kind, label(I));
      }, out);
    }
    return fail(invalid_type(v, "internally tagged enum " + std::string(TaggedTraits<T>::name)));
  }

  static JsonValue to_tree(const T& value) {
    JsonValue object = JsonValue::object();
    object.set("type", JsonValue(tag_of(value)));
    std::visit([&]<class K>(const K& kind) { KindBody<K>::write_tree(kind, object); },
               static_cast<const Variant&>(value));
    return object;
  }

  static void write_text(std::string& out, const T& value) {
    JsonObjectWriter w(out);
    w.tag(tag_of(value));
    std::visit([&]<class K>(const K& kind) { KindBody<K>::write_text(kind, w); }, static_cast<const Variant&>(value));
    w.finish();
  }

 private:
  // Reads kind `index` with `fn.template operator()<I>(kind)` into a fresh
  // alternative and stores it in `out`.
  template <class Fn>
  static Status dispatch(std::size_t index, Fn&& fn, T& out) {
    return dispatch_from<0>(index, fn, out);
  }
  template <std::size_t I, class Fn>
  static Status dispatch_from(std::size_t index, Fn& fn, T& out) {
    if constexpr (I < kKinds) {
      if (index != I) return dispatch_from<I + 1>(index, fn, out);
      std::variant_alternative_t<I, Variant> kind{};
      if (Status s = fn.template operator()<I>(kind); !s) return s;
      static_cast<Variant&>(out).template emplace<I>(std::move(kind));
      return {};
    } else {
      return fail("tag index out of range");
    }
  }
};

template <DeclaredTagged T>
struct JsonCodec<T> : TaggedCodec<T> {};

template <DeclaredUntagged T>
struct JsonCodec<T> {
  using Variant = VariantOf<T>;

  static Status read(const JsonValue& v, T& out, ReadMode mode) {
    if (try_from<0>(v, out, mode)) return {};
    return fail("data did not match any variant of untagged enum " + std::string(UntaggedTraits<T>::name));
  }
  static JsonValue to_tree(const T& value) {
    return std::visit([]<class A>(const A& alt) { return JsonCodec<A>::to_tree(alt); },
                      static_cast<const Variant&>(value));
  }
  static void write_text(std::string& out, const T& value) {
    std::visit([&]<class A>(const A& alt) { JsonCodec<A>::write_text(out, alt); },
               static_cast<const Variant&>(value));
  }

 private:
  template <std::size_t I>
  static bool try_from(const JsonValue& v, T& out, ReadMode mode) {
    if constexpr (I < std::variant_size_v<Variant>) {
      std::variant_alternative_t<I, Variant> alt{};
      if (JsonCodec<decltype(alt)>::read(v, alt, mode)) {
        static_cast<Variant&>(out).template emplace<I>(std::move(alt));
        return true;
      }
      return try_from<I + 1>(v, out, mode);
    } else {
      return false;
    }
  }
};

}  // namespace tapeloom
