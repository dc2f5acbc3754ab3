/*
 * Simulates the radio's side of CI-V over a SimulatedPort. Bytes arrive on the port's thread in
 * receive, which holds mutex_ while it joins them into frames, records each frame and answers it.
 * handle applies the fault and echo settings and the address check, and answer turns a command
 * into a reply from the per-receiver state (main_ and sub_) and the radio-wide settings. The
 * front-panel setters and readers take the same mutex from other threads. tune is the single place
 * where a frequency change is checked against the bands and against the other receiver.
 */
#include "ic9700_sim/ic9700_simulator.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarnwick::sim {

namespace {

struct TuningRange {
  std::uint64_t from_hz, to_hz;
};

// Inclusive bounds in Hz: 144–148 MHz, 430–450 MHz and 1240–1300 MHz.
constexpr TuningRange tuning_ranges[] = {
    {144'000'000, 148'000'000}, {430'000'000, 450'000'000}, {1'240'000'000, 1'300'000'000}};

// Answers that are not frames: a lone preamble byte and noise.
const civ::Bytes garbage = {0xFE, 0xE0, 0x13, 0xFB, 0xFD, 0x00, 0x55, 0xAA, 0xFD};

// Uppercase hex pairs separated by spaces, with none before the first: {0xFE, 0x0A} gives "FE 0A".
std::string hex_text(civ::ByteView bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{}{:02X}", i == 0 ? "" : " ", bytes[i]);
  }
  return out;
}

// Concatenates the two parts: with({0x03}, {a, b}) gives {0x03, a, b}.
civ::Bytes with(std::initializer_list<std::uint8_t> head, civ::ByteView tail) {
  civ::Bytes out(head);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

// Both ends count: 148'000'000 can be tuned, 148'000'001 cannot.
bool ic9700_can_tune(std::uint64_t hz) {
  for (const auto& r : tuning_ranges) {
    if (hz >= r.from_hz && hz <= r.to_hz) {
      return true;
    }
  }
  return false;
}

// port_ is the last member, so every other field is already initialised when start hands it a
// callback that can fire on the port's thread.
Ic9700Simulator::Ic9700Simulator(Options options)
    : address_(options.address),
      wire_log_(std::move(options.wire_log)),
      echo_(options.echo),
      transceive_(options.transceive),
      port_(options.link_path, "ic9700") {
  // Incoming bytes are delivered to receive on the port's thread.
  port_.start([this](std::string_view bytes) { receive(bytes); });
}

// Unplugs the port first, so that no more bytes reach receive while the members it uses are being
// destroyed.
Ic9700Simulator::~Ic9700Simulator() {
  port_.unplug();
}

void Ic9700Simulator::receive(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // Bytes are appended to pending_ before framing, so a frame split across two reads is answered
  // once its last byte arrives.
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  for (const auto& frame : civ::take_frames(pending_)) {
    handle(frame);
  }
}

void Ic9700Simulator::handle(const civ::Bytes& frame) {
  // Each frame is recorded before the fault, echo and address checks, so frames ignored under the
  // silent fault or sent to other addresses still appear in received_frames.
  received_.push_back(frame);
  if (wire_log_) {
    wire_log_("<< " + hex_text(frame));
  }
  if (fault_ == Fault::silent) {
    return;
  }
  // The echo goes out before the reply or the noise.
  if (echo_) {
    send(frame);
  }
  // Under the garbage fault every frame, whatever its address, is answered with noise alone.
  if (fault_ == Fault::garbage) {
    send(garbage);
    return;
  }
  // The frame must be longer than the header, begin with two preamble bytes and be addressed to
  // this radio.
  if (frame.size() < civ::header_size + 1 || frame[0] != civ::preamble ||
      frame[1] != civ::preamble || frame[civ::to_index] != address_) {
    return;  // not for this radio
  }
  // The body drops the header and the frame's last byte.
  const civ::Bytes body(frame.begin() + civ::header_size, frame.end() - 1);
  const std::uint8_t command = frame[civ::command_index];
  const bool refused = std::find(refused_.begin(), refused_.end(), command) != refused_.end();
  // A refused command byte answers NG whatever answer would return; answer's nullopt also becomes
  // NG. reply[0] is the reply's command byte and the rest is its data.
  const auto reply =
      refused ? civ::Bytes{civ::ng} : answer(command, body).value_or(civ::Bytes{civ::ng});
  // The reply is addressed back to the sender's from address.
  send(civ::build_frame(frame[civ::from_index], address_, reply[0], std::nullopt,
                        civ::ByteView(reply).subspan(1)));
}

// `body` is what follows the command byte; the result is the reply's command
// byte and data, or nothing for NG.
std::optional<civ::Bytes> Ic9700Simulator::answer(std::uint8_t command, const civ::Bytes& body) {
  namespace cmd = civ::cmd;
  const civ::Bytes okay = {civ::ok};
  // Shared by on/off settings: one body byte (the subcommand) reads the flag back as 0 or 1; a
  // second byte of 0 or 1 sets it; e.g. body {transmit_state, 1} sets ptt_. Any other body answers
  // NG.
  const auto flag = [&](bool& target) -> std::optional<civ::Bytes> {
    if (body.size() == 1) {
      return with({command, body[0], static_cast<std::uint8_t>(target)}, {});
    }
    if (body.size() == 2 && body[1] <= 1) {
      target = body[1] == 1;
      return okay;
    }
    return std::nullopt;
  };
  // Frequency, mode and tone commands act on whichever receiver select_vfo last chose.
  Ic9700Receiver& rx = selected();
  switch (command) {
    case cmd::read_frequency:
      if (body.empty()) {
        return with({command}, civ::encode_frequency(rx.frequency_hz));
      }
      break;
    case cmd::read_mode:
      if (body.empty()) {
        return with({command, civ::mode_code(rx.mode), 0x01}, {});
      }
      break;
    case cmd::set_frequency:
      if (body.size() == civ::frequency_bytes &&
          tune(rx, sub_selected_ ? main_ : sub_, civ::decode_frequency(body))) {
        return okay;
      }
      break;
    case cmd::set_mode:
      // Only the first byte, the mode code, is used; a second byte is accepted and ignored.
      if (!body.empty() && body.size() <= 2) {
        if (auto mode = civ::mode_from_code(body[0])) {
          rx.mode = *mode;
          return okay;
        }
      }
      break;
    case cmd::select_vfo:
      if (body.size() == 1 &&
          (body[0] == civ::sub::select_main || body[0] == civ::sub::select_sub)) {
        sub_selected_ = body[0] == civ::sub::select_sub;
        return okay;
      }
      break;
    case cmd::duplex:
      if (body.empty()) {
        return with({command, duplex_}, {});
      }
      // The stored duplex must lie inclusively between duplex_simplex and duplex_plus.
      if (body.size() == 1 && body[0] >= civ::duplex_simplex && body[0] <= civ::duplex_plus) {
        duplex_ = body[0];
        return okay;
      }
      break;
    case cmd::function:
      // The tone squelch flag belongs to the selected receiver; satellite mode is radio-wide.
      if (!body.empty() && body[0] == civ::sub::tone_squelch) {
        return flag(rx.tone_on);
      }
      if (!body.empty() && body[0] == civ::sub::satellite_mode) {
        return flag(satellite_mode_);
      }
      break;
    case cmd::read_id:
      if (body.size() == 1 && body[0] == civ::sub::transceiver_id) {
        return with({command, body[0], address_}, {});
      }
      break;
    case cmd::settings:
      if (body.size() >= 3 && body[0] == civ::sub::settings_menu &&
          body[1] == civ::duplex_offset_setting_hi && body[2] == civ::duplex_offset_setting_lo) {
        // Exactly the three selector bytes reads back the stored offset.
        if (body.size() == 3) {
          return with({command}, civ::encode_duplex_offset(duplex_offset_hz_));
        }
        if (body.size() == 1 + civ::duplex_offset_bytes) {
          duplex_offset_hz_ = civ::decode_duplex_offset(civ::ByteView(body).subspan(1));
          return okay;
        }
      }
      break;
    case cmd::tone:
      if (!body.empty() && body[0] == civ::sub::repeater_tone) {
        // The subcommand alone reads the selected receiver's tone; with tone bytes after it, the
        // tone is set.
        if (body.size() == 1) {
          return with({command, body[0]}, civ::encode_tone(rx.tone_hz));
        }
        if (body.size() == 1 + civ::tone_bytes) {
          rx.tone_hz = civ::decode_tone(civ::ByteView(body).subspan(1));
          return okay;
        }
      }
      break;
    case cmd::transmit:
      if (!body.empty() && body[0] == civ::sub::transmit_state) {
        return flag(ptt_);
      }
      break;
    default:
      break;
  }
  // Anything not matched above ends here and is answered with NG.
  return std::nullopt;
}

// On either failure the receiver is left unchanged; for example, 150 MHz lies in none of the
// ranges and fails the first check.
Status Ic9700Simulator::tune(Ic9700Receiver& receiver, const Ic9700Receiver& other,
                             std::uint64_t hz) {
  if (!ic9700_can_tune(hz)) {
    return fail(fmt::format("{} Hz is outside the radio's bands", hz));
  }
  if (civ::band_of(hz) == civ::band_of(other.frequency_hz)) {
    return fail(fmt::format("the other receiver is on {}", civ::band_info(civ::band_of(hz)).name));
  }
  receiver.frequency_hz = hz;
  return {};
}

// Logs first, then writes the raw bytes to the station.
void Ic9700Simulator::send(const civ::Bytes& bytes) {
  if (wire_log_) {
    wire_log_(">> " + hex_text(bytes));
  }
  port_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Ic9700Simulator::broadcast_frequency(std::uint64_t hz) {
  // Unsolicited frequency reports go to the broadcast address only while transceive is on and no
  // fault is set.
  if (transceive_ && fault_ == Fault::none) {
    send(civ::build_frame(civ::broadcast_address, address_, civ::cmd::transceive_frequency,
                          std::nullopt, civ::encode_frequency(hz)));
  }
}

Status Ic9700Simulator::dial_main(std::uint64_t hz) {
  std::lock_guard lock(mutex_);
  // Only main changes are broadcast; dial_sub never broadcasts.
  auto tuned = tune(main_, sub_, hz);
  if (tuned) {
    broadcast_frequency(hz);
  }
  return tuned;
}

Status Ic9700Simulator::dial_sub(std::uint64_t hz) {
  std::lock_guard lock(mutex_);
  return tune(sub_, main_, hz);
}

void Ic9700Simulator::set_ptt(bool transmitting) {
  std::lock_guard lock(mutex_);
  ptt_ = transmitting;
}

void Ic9700Simulator::set_echo(bool on) {
  std::lock_guard lock(mutex_);
  echo_ = on;
}

void Ic9700Simulator::set_transceive(bool on) {
  std::lock_guard lock(mutex_);
  transceive_ = on;
}

void Ic9700Simulator::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

// Entries accumulate; listing the same command twice changes nothing.
void Ic9700Simulator::refuse(std::uint8_t command) {
  std::lock_guard lock(mutex_);
  refused_.push_back(command);
}

// Takes no lock: the port is not among the state that mutex_ guards here.
void Ic9700Simulator::unplug() {
  port_.unplug();
}

// Readers return copies taken under the lock, so callers never hold references into state the port
// thread changes.
Ic9700Receiver Ic9700Simulator::main() const {
  std::lock_guard lock(mutex_);
  return main_;
}

Ic9700Receiver Ic9700Simulator::sub() const {
  std::lock_guard lock(mutex_);
  return sub_;
}

bool Ic9700Simulator::sub_selected() const {
  std::lock_guard lock(mutex_);
  return sub_selected_;
}

bool Ic9700Simulator::satellite_mode() const {
  std::lock_guard lock(mutex_);
  return satellite_mode_;
}

bool Ic9700Simulator::ptt() const {
  std::lock_guard lock(mutex_);
  return ptt_;
}

std::uint8_t Ic9700Simulator::duplex() const {
  std::lock_guard lock(mutex_);
  return duplex_;
}

std::uint64_t Ic9700Simulator::duplex_offset_hz() const {
  std::lock_guard lock(mutex_);
  return duplex_offset_hz_;
}

std::vector<civ::Bytes> Ic9700Simulator::received_frames() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void Ic9700Simulator::clear_received_frames() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

}  // namespace tarnwick::sim
