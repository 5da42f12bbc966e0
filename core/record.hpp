#pragma once
// Records: JSON objects (or positional arrays) with named members, declared
// once by a table of their members and read and written by one algorithm.
//
// Declaring a record:
//
//   struct Padding {
//     std::uint32_t top = 0;
//     std::optional<double> scale;
//     std::string label = "none";
//     std::uint32_t margin = 8;
//   };
//
//   // In the header, beside the struct:
//   template <>
//   struct RecordTraits<Padding> {
//     static const RecordSpec<Padding>& spec();
//   };
//
//   // In the .cpp file:
//   const RecordSpec<Padding>& RecordTraits<Padding>::spec() {
//     static const RecordSpec<Padding> s{"Padding", {
//         member("top", &Padding::top),                            // required
//         member("scale", &Padding::scale, Sort::optional),        // std::optional field
//         member("label", &Padding::label, Sort::defaulted),       // absent: the in-class default
//         member("margin", &Padding::margin, default_to(12u)),     // absent: 12
//     }};
//     return s;
//   }
//
// The members are listed in declared order: the order of the array form and of
// the written line. Each member is of one of four sorts:
//   required                 must be present; null only if its type takes null;
//   optional                 the field is a std::optional; absent or null leave
//                            it unset; in the array form it needs an element;
//   optional_default_unset   as optional, and it may be cut off the end of
//                            the array form;
//   defaulted / default_to(v) absent (or cut off the end of the array form)
//                            takes the default; null is refused unless the
//                            field's type takes null.
// An unset optional member is left out when written;
// `.null_when_unset()` on the member writes null instead.
// A member whose JSON form is not its type's usual one names its codec:
// `member_with<MyCodec>("name", &T::field, sort)`. The members of a record
// held in a field can stand among a record's own: `member_of_part`.
//
// Then `read_json<Padding>(value)`, `to_json_tree(padding)` and
// `append_json(line, padding)` (json_codec.hpp) work, and so do lists,
// optionals and fixed arrays of it, and records that hold it.
//
// Reading an object: members are matched by exact name in the order given;
// undeclared names are ignored; a declared name given twice fails with
// "duplicate field `<name>`"; the first failing member ends the read; then the
// first required member not seen fails with "missing field `<name>`".
// Reading an array: element i is member i; when the array ends early the
// remaining members take their defaults up to the first member that has none,
// which fails with "invalid length <i>, expected struct <Name> with <n>
// elements"; extra elements fail too (json_read_error.hpp). Other JSON kinds
// fail with "invalid type: <found>, expected struct <Name>".
//
// Plain enumerations are declared in json_enum.hpp; tagged records and the
// untagged choice in tagged.hpp.
#include <bitset>
#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_enum.hpp"

namespace tapeloom {

enum class Sort : unsigned char { required, optional, optional_default_unset, defaulted };

// The default value of a `default_to` member.
template <class V>
struct DefaultTo {
  V value;
};
template <class V>
DefaultTo<V> default_to(V value) {
  return DefaultTo<V>{std::move(value)};
}

// Reading and writing one member field of a record `T`.
template <class T>
class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  virtual Status read(const JsonValue& v, T& record, ReadMode mode) const = 0;
  // Puts the member's default into `record` (absent or cut off).
  virtual void set_default(T& record) const = 0;
  // False for an unset std::optional field.
  virtual bool is_set(const T& record) const = 0;
  virtual JsonValue to_tree(const T& record) const = 0;
  virtual void write_text(std::string& out, const T& record) const = 0;
};

template <class T>
struct Member {
  std::string_view name;
  Sort sort = Sort::required;
  bool write_null_when_unset = false;
  std::shared_ptr<const FieldAccess<T>> field;

  // Whether this member may be absent, or cut off the end of the array form.
  bool may_be_absent() const { return sort != Sort::required; }
  bool may_be_cut_off() const { return sort == Sort::optional_default_unset || sort == Sort::defaulted; }
  Member null_when_unset() const {
    Member m = *this;
    m.write_null_when_unset = true;
    return m;
  }
};

template <class T>
struct RecordSpec {
  std::string_view name;  // the type's name in error texts: "struct <name>"
  std::vector<Member<T>> members;
};

// Specialise with `static const RecordSpec<T>& spec();` to declare a record.
template <class T>
struct RecordTraits;

template <class T>
concept DeclaredRecord = requires {
  { RecordTraits<T>::spec() } -> std::same_as<const RecordSpec<T>&>;
};

namespace record_detail {

template <class F>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T, class F, class Codec>
class Field final : public FieldAccess<T> {
 public:
  Field(F T::*field, std::optional<F> default_value) : field_(field), default_(std::move(default_value)) {}
  Status read(const JsonValue& v, T& record, ReadMode mode) const override {
    return Codec::read(v, record.*field_, mode);
  }
  void set_default(T& record) const override {
    if (default_) record.*field_ = *default_;
  }
  bool is_set(const T& record) const override {
    if constexpr (IsOptional<F>::value) {
      return (record.*field_).has_value();
    } else {
      return true;
    }
  }
  JsonValue to_tree(const T& record) const override { return Codec::to_tree(record.*field_); }
  void write_text(std::string& out, const T& record) const override { Codec::write_text(out, record.*field_); }

 private:
  F T::*field_;
  std::optional<F> default_;
};

// A member of the record `Part` that `T` holds in one of its fields.
template <class T, class Part>
class PartField final : public FieldAccess<T> {
 public:
  PartField(Part T::*part, std::shared_ptr<const FieldAccess<Part>> inner) : part_(part), inner_(std::move(inner)) {}
  Status read(const JsonValue& v, T& record, ReadMode mode) const override {
    return inner_->read(v, record.*part_, mode);
  }
  void set_default(T& record) const override { inner_->set_default(record.*part_); }
  bool is_set(const T& record) const override { return inner_->is_set(record.*part_); }
  JsonValue to_tree(const T& record) const override { return inner_->to_tree(record.*part_); }
  void write_text(std::string& out, const T& record) const override { inner_->write_text(out, record.*part_); }

 private:
  Part T::*part_;
  std::shared_ptr<const FieldAccess<Part>> inner_;
};

}  // namespace record_detail

template <class T, class F>
Member<T> member(std::string_view name, F T::*field, Sort sort = Sort::required) {
  return {name, sort, false, std::make_shared<record_detail::Field<T, F, JsonCodec<F>>>(field, std::nullopt)};
}

template <class T, class F, class V>
Member<T> member(std::string_view name, F T::*field, DefaultTo<V> def) {
  return {name, Sort::defaulted, false,
          std::make_shared<record_detail::Field<T, F, JsonCodec<F>>>(field, F(std::move(def.value)))};
}

template <class Codec, class T, class F>
Member<T> member_with(std::string_view name, F T::*field, Sort sort = Sort::required) {
  return {name, sort, false, std::make_shared<record_detail::Field<T, F, Codec>>(field, std::nullopt)};
}

// The member `m` of the record `Part` as a member of `T`, which holds that
// record in `part`: its members can stand among T's own, under the same name,
// sort and codec.
template <class T, class Part>
Member<T> member_of_part(const Member<Part>& m, Part T::*part) {
  return {m.name, m.sort, m.write_null_when_unset,
          std::make_shared<record_detail::PartField<T, Part>>(part, m.field)};
}

// How a record is named in error texts: "struct <type>", or
// "struct variant <type>::<kind>" for the kind of a tagged record.
struct RecordLabel {
  std::string_view type;
  std::string_view kind;  // empty for a plain record

  std::string text() const {
    if (kind.empty()) return "struct " + std::string(type);
    return "struct variant " + std::string(type) + "::" + std::string(kind);
  }
};

// Records declare at most this many members.
inline constexpr std::size_t kMaxRecordMembers = 64;

// Reads a record from the members of an object, in their order.
template <class T>
Status read_record_members(const RecordSpec<T>& spec, std::span<const JsonMember> members, T& out,
                           ReadMode mode) {
  std::bitset<kMaxRecordMembers> seen;
  const std::size_t n = spec.members.size();
  assert(n <= kMaxRecordMembers);
  for (const JsonMember& m : members) {
    std::size_t i = 0;
    while (i < n && spec.members[i].name != m.name) ++i;
    if (i == n) continue;
    if (seen[i]) return fail(duplicate_field(m.name));
    seen[i] = true;
    if (Status s = spec.members[i].field->read(m.value, out, mode); !s) return s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    const Member<T>& decl = spec.members[i];
    if (!decl.may_be_absent()) return fail(missing_field(decl.name));
    decl.field->set_default(out);
  }
  return {};
}

// Reads a record from the elements of an array form, member i from element i.
// `length` is the length reported for an over-long array.
template <class T>
Status read_record_elements(const RecordSpec<T>& spec, const RecordLabel& label, std::span<const JsonValue> elements,
                            T& out, ReadMode mode) {
  const std::size_t n = spec.members.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Member<T>& decl = spec.members[i];
    if (i < elements.size()) {
      if (Status s = decl.field->read(elements[i], out, mode); !s) return s;
    } else if (decl.may_be_cut_off()) {
      decl.field->set_default(out);
    } else {
      return fail(invalid_length(i, with_elements(label.text(), n)));
    }
  }
  if (elements.size() > n) return fail(too_many_elements(elements.size(), n, mode));
  return {};
}

template <class T>
Status read_record(const RecordSpec<T>& spec, const RecordLabel& label, const JsonValue& v, T& out, ReadMode mode) {
  if (v.is_object()) return read_record_members(spec, v.as_object(), out, mode);
  if (v.is_array()) return read_record_elements(spec, label, v.as_array(), out, mode);
  return fail(invalid_type(v, label.text()));
}

// Adds the members of `value` to the value-tree object `object`.
template <class T>
void write_record_tree(const RecordSpec<T>& spec, const T& value, JsonValue& object) {
  for (const Member<T>& m : spec.members) {
    if (m.field->is_set(value)) {
      object.set(m.name, m.field->to_tree(value));
    } else if (m.write_null_when_unset) {
      object.set(m.name, JsonValue());
    }
  }
}

// Appends the members of `value` in declared order.
template <class T>
void write_record_text(const RecordSpec<T>& spec, const T& value, JsonObjectWriter& w) {
  for (const Member<T>& m : spec.members) {
    if (m.field->is_set(value)) {
      m.field->write_text(w.key(m.name), value);
    } else if (m.write_null_when_unset) {
      w.key(m.name) += "null";
    }
  }
}

template <DeclaredRecord T>
struct JsonCodec<T> {
  static Status read(const JsonValue& v, T& out, ReadMode mode) {
    const RecordSpec<T>& spec = RecordTraits<T>::spec();
    return read_record(spec, RecordLabel{spec.name, {}}, v, out, mode);
  }
  static JsonValue to_tree(const T& value) {
    JsonValue object = JsonValue::object();
    write_record_tree(RecordTraits<T>::spec(), value, object);
    return object;
  }
  static void write_text(std::string& out, const T& value) {
    JsonObjectWriter w(out);
    write_record_text(RecordTraits<T>::spec(), value, w);
    w.finish();
  }
};

}  // namespace tapeloom
