// Loading the element cache: a 12,000-set file as the refresh writes it,
// read and validated by the cache's own loader (simdjson) and by the same
// reading rules over nlohmann/json. The floor beside them: simdjson's DOM
// parse of the same bytes already in memory, with no file read, no
// validation and no element sets built.

#include <benchmark/benchmark.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <simdjson.h>

#include "../tests/core/orbits/orbit_test_support.hpp"
#include "../tests/support/temp_home.hpp"
#include "common/json_record.hpp"
#include "common/time_text.hpp"
#include "orbits/tle_cache.hpp"

namespace {

using namespace tarnwick;

constexpr std::size_t set_count = 12000;

struct CacheFile {
  testing::TempHome home;
  TleCache cache;
  std::size_t bytes = 0;

  CacheFile() {
    cache.fetched_at = testing::utc(2025, 3, 1, 14, 2, 7) + std::chrono::milliseconds(123);
    cache.elements = testing::realistic_element_sets(set_count, 42, cache.fetched_at);
    if (!save_tle_cache(cache)) {
      // A failed save would leave every benchmark here timing a missing or stale file, and this
      // constructor has no benchmark state to skip with, so the process stops.
      std::abort();
    }
    // The size of the file as written is the byte count behind every throughput figure below, so
    // all loaders are measured against the same bytes.
    bytes = std::filesystem::file_size(tle_cache_path());
  }
};

CacheFile& cache_file() {
  // Built on the first call and then reused, so the file is written once for all benchmarks. Each
  // benchmark calls this before its timed loop, so the write is never timed.
  static CacheFile file;
  return file;
}

// ---- the same load over nlohmann/json ----

std::optional<std::uint64_t> u64_of(const json::Json& v, std::uint64_t max) {
  // Only an unsigned JSON number or a string of decimal digits is accepted, and only up to max.
  // With max 255, 255 and "255" pass, while 256, -1, 3.0, "" and "+5" give nothing.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u <= max ? std::optional(u) : std::nullopt;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    std::uint64_t u = 0;
    // Without this check, from_chars would stop at the first non-digit and "12x" would read as 12.
    // A digit string too large for 64 bits still fails below through out-of-range.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    return ec == std::errc() && u <= max ? std::optional(u) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> f64_of(const json::Json& v) {
  // Any JSON number is accepted, integer or not.
  if (v.is_number()) {
    return v.get<double>();
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole string must be used, so "1.5e-4" reads as 0.00015 but "1.5 " and "1.5abc" are
    // rejected.
    return ec == std::errc() && end == s.data() + s.size() ? std::optional(d) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<TleCache> load_with_nlohmann() {
  std::ifstream in(tle_cache_path(), std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  auto doc = json::parse_document(text);
  // The document is rejected if it repeats a key anywhere, not only when it fails to parse.
  if (!doc || !doc->duplicates.empty() || !doc->value.is_object()) {
    return std::nullopt;
  }
  const json::Json& root = doc->value;
  auto fetched = root.find("fetched_at");
  auto elements = root.find("elements");
  if (fetched == root.end() || !fetched->is_string() || elements == root.end() ||
      !elements->is_array()) {
    return std::nullopt;
  }
  TleCache cache;
  auto t = parse_rfc3339(fetched->get_ref<const std::string&>());
  if (!t) {
    return std::nullopt;
  }
  cache.fetched_at = *t;
  // Reserving the array's length up front means the loop pushes every set without regrowing the
  // vector.
  cache.elements.reserve(elements->size());
  for (const auto& o : *elements) {
    if (!o.is_object()) {
      return std::nullopt;
    }
    Elements e;
    // A missing or null name field leaves the optional empty and still succeeds. Only a value that
    // is present and not a string fails.
    auto text_of = [&](const char* key, std::optional<std::string>& out) {
      auto it = o.find(key);
      if (it == o.end() || it->is_null()) {
        return true;
      }
      if (!it->is_string()) {
        return false;
      }
      out = it->get<std::string>();
      return true;
    };
    auto need = [&](const char* key) -> const json::Json* {
      auto it = o.find(key);
      return it == o.end() ? nullptr : &*it;
    };
    // The && chain stops at the first field that fails, and any failure ends the load at the check
    // below with nothing returned. A single bad set discards the whole cache.
    bool ok = text_of("OBJECT_NAME", e.object_name) && text_of("OBJECT_ID", e.object_id);
    auto u = [&](const char* key, std::uint64_t max, std::uint64_t& out) {
      const json::Json* v = need(key);
      auto x = v ? u64_of(*v, max) : std::nullopt;
      if (x) {
        out = *x;
      }
      return x.has_value();
    };
    auto f = [&](const char* key, double& out) {
      const json::Json* v = need(key);
      auto x = v ? f64_of(*v) : std::nullopt;
      if (x) {
        out = *x;
      }
      return x.has_value();
    };
    std::uint64_t eph = 0;
    // EPHEMERIS_TYPE is capped at 255, so the narrowing cast to std::uint8_t further down never
    // wraps.
    ok = ok && u("NORAD_CAT_ID", UINT64_MAX, e.norad_cat_id) &&
         u("ELEMENT_SET_NO", UINT64_MAX, e.element_set_no) &&
         u("REV_AT_EPOCH", UINT64_MAX, e.rev_at_epoch) && u("EPHEMERIS_TYPE", 255, eph) &&
         f("MEAN_MOTION_DOT", e.mean_motion_dot) && f("MEAN_MOTION_DDOT", e.mean_motion_ddot) &&
         f("BSTAR", e.bstar) && f("INCLINATION", e.inclination) &&
         f("RA_OF_ASC_NODE", e.ra_of_asc_node) && f("ECCENTRICITY", e.eccentricity) &&
         f("ARG_OF_PERICENTER", e.arg_of_pericenter) && f("MEAN_ANOMALY", e.mean_anomaly) &&
         f("MEAN_MOTION", e.mean_motion);
    const json::Json* cls = need("CLASSIFICATION_TYPE");
    const json::Json* epoch = need("EPOCH");
    if (!ok || !cls || !cls->is_string() || !epoch || !epoch->is_string()) {
      return std::nullopt;
    }
    const auto& c = cls->get_ref<const std::string&>();
    // Only the three letters U, C and S are accepted, so the two-way choice below can treat
    // anything other than U or C as secret.
    if (c != "U" && c != "C" && c != "S") {
      return std::nullopt;
    }
    e.classification_type = c == "U"   ? Classification::unclassified
                            : c == "C" ? Classification::classified
                                       : Classification::secret;
    // EPOCH goes through parse_iso_local, a different reader from the parse_rfc3339 used for
    // fetched_at.
    auto et = parse_iso_local(epoch->get_ref<const std::string&>());
    if (!et) {
      return std::nullopt;
    }
    e.epoch = *et;
    e.ephemeris_type = static_cast<std::uint8_t>(eph);
    cache.elements.push_back(std::move(e));
  }
  return cache;
}

void BM_LoadCache_simdjson(benchmark::State& state) {
  auto& file = cache_file();
  for (auto _ : state) {
    auto cache = load_tle_cache();
    // Checking the count on every pass means a load that silently came back short cannot pass for
    // a fast one.
    if (!cache || cache->elements.size() != set_count) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(cache);
  }
  state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
  // The byte rate is iterations times the file size, which puts the three loaders on one MB/s
  // scale.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_LoadCache_simdjson)->Unit(benchmark::kMillisecond);

void BM_ParseFloor_simdjson_dom(benchmark::State& state) {
  auto& file = cache_file();
  // The file is read once, outside the timing, into simdjson's padded buffer. Only the DOM parse
  // is repeated, and it reuses one parser.
  const auto bytes = simdjson::padded_string::load(tle_cache_path().string());
  if (bytes.error()) {
    state.SkipWithError("read failed");
    return;
  }
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    // get stores the element and returns an error code, where any non-zero value means the parse
    // failed.
    if (parser.parse(bytes.value_unsafe()).get(root)) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(root);
  }
  state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_ParseFloor_simdjson_dom)->Unit(benchmark::kMillisecond);

void BM_LoadCache_nlohmann(benchmark::State& state) {
  auto& file = cache_file();
  for (auto _ : state) {
    auto cache = load_with_nlohmann();
    if (!cache || cache->elements.size() != set_count) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(cache);
  }
  state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_LoadCache_nlohmann)->Unit(benchmark::kMillisecond);

void BM_SaveCache(benchmark::State& state) {
  auto& file = cache_file();
  for (auto _ : state) {
    // Each pass rewrites the same cache file that the loaders read. Its contents are unchanged, so
    // the order in which benchmarks run does not alter what is loaded.
    if (!save_tle_cache(file.cache)) {
      state.SkipWithError("save failed");
      return;
    }
  }
}
BENCHMARK(BM_SaveCache)->Unit(benchmark::kMillisecond);

}  // namespace
