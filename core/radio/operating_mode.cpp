// Putting a satellite's operating mode on the radio and retuning it for
// Doppler, for both kinds. The receive side follows the Doppler shift all
// the time; the transmit side is left alone while the transmitter is keyed.

#include <boost/asio/awaitable.hpp>

#include "radio/civ_codec.hpp"
#include "radio/ic9700.hpp"
#include "radio/radio.hpp"
#include "radio/ts2000.hpp"

namespace tarnwick {

namespace net = boost::asio;

// Ends the operation with the first failing step's error.
#define TARNWICK_STEP(step)                   \
  if (auto done_ = co_await (step); !done_) { \
    co_return done_;                          \
  }

namespace {

// True only when both frequencies are present and equal; a missing one never counts as simplex.
bool both_equal(std::optional<std::uint64_t> rx, std::optional<std::uint64_t> tx) {
  return rx && tx && *rx == *tx;
}

// A failed read of the transmit state counts as transmitting.
template <class Driver>
net::awaitable<bool> transmitting(Driver& radio) {
  // A read error gives true here, so callers leave the transmit side untouched rather than retune
  // it on an unknown keying state.
  auto ptt = co_await radio.get_ptt();
  co_return !ptt || *ptt;
}

}  // namespace

// Either frequency missing gives satellite and equal ones give simplex; otherwise the band
// civ::band_of reports decides, so rx 145800000 and tx 145200000 are duplex only if both map to
// the same band.
RadioLayout layout_for(std::optional<std::uint64_t> rx_hz, std::optional<std::uint64_t> tx_hz) {
  if (!rx_hz || !tx_hz) {
    return RadioLayout::satellite;
  }
  if (*rx_hz == *tx_hz) {
    return RadioLayout::simplex;
  }
  return civ::band_of(*rx_hz) == civ::band_of(*tx_hz) ? RadioLayout::duplex
                                                      : RadioLayout::satellite;
}

net::awaitable<Status> apply_operating_mode(Ic9700& radio, const OperatingModeSettings& s) {
  const RadioLayout layout = layout_for(s.rx_hz, s.tx_hz);
  // The layout is recorded before any step runs, so a failure part way still leaves update_doppler
  // following the new layout.
  radio.set_layout(layout);
  switch (layout) {
    // Simplex and duplex come from layout_for only when both frequencies are present, so rx_hz and
    // tx_hz can be dereferenced in these two cases.
    case RadioLayout::simplex: {
      TARNWICK_STEP(radio.set_satellite_mode(false));
      TARNWICK_STEP(radio.set_frequency(*s.rx_hz));
      // The receive mode is used, and the transmit mode is used only when there is no receive
      // mode.
      if (auto mode = s.rx_mode ? s.rx_mode : s.tx_mode) {
        TARNWICK_STEP(radio.set_mode(*mode));
      }
      TARNWICK_STEP(radio.set_duplex(std::nullopt));
      co_return co_await radio.set_ctcss_tone(s.tone_hz);
    }
    case RadioLayout::duplex: {
      TARNWICK_STEP(radio.set_satellite_mode(false));
      TARNWICK_STEP(radio.set_frequency(*s.rx_hz));
      if (s.rx_mode) {
        TARNWICK_STEP(radio.set_mode(*s.rx_mode));
      }
      // The offset is uplink minus downlink; for tx 145200000 and rx 145800000 the unsigned
      // difference wraps and the cast yields -600000.
      const auto offset = static_cast<std::int64_t>(*s.tx_hz - *s.rx_hz);
      TARNWICK_STEP(radio.set_duplex(offset));
      co_return co_await radio.set_ctcss_tone(s.tone_hz);
    }
    case RadioLayout::satellite:
      break;
  }
  // The radio may be in satellite mode already or refuse to leave it; only
  // its being on at the end matters.
  co_await radio.set_satellite_mode(false);
  // Any duplex offset is cleared before satellite mode goes on; Main then takes the downlink and
  // Sub the uplink, and the tone goes on Sub.
  TARNWICK_STEP(radio.set_duplex(std::nullopt));
  TARNWICK_STEP(radio.set_satellite_mode(true));
  if (s.rx_hz) {
    TARNWICK_STEP(radio.set_frequency(*s.rx_hz));
  }
  if (s.rx_mode) {
    TARNWICK_STEP(radio.set_mode(*s.rx_mode));
  }
  if (s.tx_hz) {
    TARNWICK_STEP(radio.set_sub_frequency(*s.tx_hz));
  }
  if (s.tx_mode) {
    TARNWICK_STEP(radio.set_sub_mode(*s.tx_mode));
  }
  co_return co_await radio.set_sub_ctcss_tone(s.tone_hz);
}

// The TS-2000 has only a simplex flag: equal frequencies use VFO A alone, and anything else puts
// rx on VFO A and tx on VFO B.
net::awaitable<Status> apply_operating_mode(Ts2000& radio, const OperatingModeSettings& s) {
  const bool simplex = both_equal(s.rx_hz, s.tx_hz);
  radio.set_simplex(simplex);
  if (simplex) {
    TARNWICK_STEP(radio.set_frequency(*s.rx_hz));
    if (auto mode = s.rx_mode ? s.rx_mode : s.tx_mode) {
      TARNWICK_STEP(radio.set_mode(*mode));
    }
    co_return co_await radio.set_ctcss_tone(s.tone_hz);
  }
  if (s.rx_hz) {
    TARNWICK_STEP(radio.set_frequency(*s.rx_hz));
  }
  if (s.rx_mode) {
    TARNWICK_STEP(radio.set_mode(*s.rx_mode));
  }
  if (s.tx_hz) {
    TARNWICK_STEP(radio.set_sub_frequency(*s.tx_hz));
  }
  if (s.tx_mode) {
    TARNWICK_STEP(radio.set_sub_mode(*s.tx_mode));
  }
  co_return co_await radio.set_sub_ctcss_tone(s.tone_hz);
}

net::awaitable<Status> update_doppler(Ic9700& radio, std::optional<std::uint64_t> rx_hz,
                                      std::optional<std::uint64_t> tx_hz) {
  const RadioLayout layout = radio.layout();
  // Read once, before any retune, so the whole update acts on one keying state.
  const bool keyed = co_await transmitting(radio);
  // In satellite layout Main always follows the downlink, while Sub, the uplink, is moved only
  // when not keyed.
  if (layout == RadioLayout::satellite) {
    if (rx_hz) {
      TARNWICK_STEP(radio.set_frequency(*rx_hz));
    }
    if (!keyed && tx_hz) {
      TARNWICK_STEP(radio.set_sub_frequency(*tx_hz));
    }
    co_return Status{};
  }
  // In simplex and duplex the transmit frequency follows Main's (equal to it, or Main plus the
  // offset), so nothing is retuned while keyed.
  if (keyed || !rx_hz) {
    co_return Status{};
  }
  TARNWICK_STEP(radio.set_frequency(*rx_hz));
  if (layout == RadioLayout::duplex && tx_hz) {
    // After Main moves, the offset is recomputed from the new pair so the uplink lands on tx_hz.
    co_return co_await radio.set_duplex(static_cast<std::int64_t>(*tx_hz - *rx_hz));
  }
  co_return Status{};
}

net::awaitable<Status> update_doppler(Ts2000& radio, std::optional<std::uint64_t> rx_hz,
                                      std::optional<std::uint64_t> tx_hz) {
  const bool simplex = radio.simplex();
  const bool keyed = co_await transmitting(radio);
  // In simplex only VFO A is tuned, so the update is skipped while keyed.
  if (simplex) {
    if (keyed || !rx_hz) {
      co_return Status{};
    }
    co_return co_await radio.set_frequency(*rx_hz);
  }
  if (rx_hz) {
    TARNWICK_STEP(radio.set_frequency(*rx_hz));
  }
  if (!keyed && tx_hz) {
    TARNWICK_STEP(radio.set_sub_frequency(*tx_hz));
  }
  co_return Status{};
}

#undef TARNWICK_STEP

}  // namespace tarnwick
