/*
 * Converts rotator and radio kinds to and from their stored text by searching small tables of name
 * and kind pairs, matching names exactly.
 */
#include "settings/device_config.hpp"

namespace tarnwick {

const std::initializer_list<std::pair<std::string_view, RotatorKind>> rotator_kind_texts = {
    {"brantle", RotatorKind::brantle}, {"g5500", RotatorKind::g5500}};
const std::initializer_list<std::pair<std::string_view, RadioKind>> radio_kind_texts = {
    {"ic9700", RadioKind::ic9700}, {"ts2000", RadioKind::ts2000}};

namespace {

// Linear search in which the first pair whose name equals the text wins; an unknown or differently
// cased text yields nothing.
template <class E>
std::optional<E> find_kind(std::initializer_list<std::pair<std::string_view, E>> kinds,
                           std::string_view text) {
  for (const auto& [name, kind] : kinds) {
    if (name == text) {
      return kind;
    }
  }
  return std::nullopt;
}

template <class E>
std::string_view kind_text(std::initializer_list<std::pair<std::string_view, E>> kinds, E kind) {
  for (const auto& [name, k] : kinds) {
    if (k == kind) {
      return name;
    }
  }
  // A kind missing from the table gives an empty text.
  return {};
}

}  // namespace

std::string_view to_text(RotatorKind kind) {
  return kind_text(rotator_kind_texts, kind);
}

std::string_view to_text(RadioKind kind) {
  return kind_text(radio_kind_texts, kind);
}

std::optional<RotatorKind> rotator_kind_from_text(std::string_view text) {
  return find_kind(rotator_kind_texts, text);
}

std::optional<RadioKind> radio_kind_from_text(std::string_view text) {
  return find_kind(radio_kind_texts, text);
}

}  // namespace tarnwick
