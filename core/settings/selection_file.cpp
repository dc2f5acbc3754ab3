// The file form of selected_satellites.json.

#include "settings/selection.hpp"
#include "settings/store.hpp"

namespace tarnwick {

namespace {

SatelliteSelection read_selection(json::RecordReader& r) {
  // norad_ids is required; a file without it faults.
  return {r.required<std::vector<std::uint64_t>>("norad_ids")};
}

json::OrderedJson to_json(const SatelliteSelection& selection) {
  json::OrderedJson j = json::OrderedJson::object();
  j["norad_ids"] = selection.norad_ids;
  return j;
}

}  // namespace

std::vector<std::uint64_t> load_selection() {
  auto selection = read_record_file(settings_path(selection_file), read_selection);
  // Any fault of the file or the record gives an empty selection, the same as a file holding an
  // empty list.
  return selection ? std::move(selection->norad_ids) : std::vector<std::uint64_t>{};
}

Status save_selection(const std::vector<std::uint64_t>& norad_ids) {
  // The ids are wrapped in a record, so the file holds an object with the single member norad_ids.
  return write_json_file(settings_path(selection_file), to_json(SatelliteSelection{norad_ids}));
}

}  // namespace tarnwick
