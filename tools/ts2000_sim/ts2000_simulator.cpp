/*
 * Emulates the radio's CAT side: the port's reader thread feeds bytes to receive, which cuts them
 * at the terminator and passes each command to handle. handle logs the command, applies the fault
 * setting and otherwise sends answer's reply. answer reads or changes the state of VFO A, VFO B
 * and the other settings, which the console's front-panel calls also change. One mutex guards all
 * of it, and replies are written while it is held, so a reply never overtakes a later state
 * change.
 */
#include "ts2000_sim/ts2000_simulator.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace tarnwick::sim {

namespace {

struct TuningRange {
  std::uint64_t from_hz, to_hz;
};

// Inclusive ranges checked by ts2000_can_tune; the start frequencies 145,900,000 and 435,000,000
// both fall inside.
constexpr TuningRange tuning_ranges[] = {{30'000, 60'000'000},
                                         {142'000'000, 152'000'000},
                                         {420'000'000, 450'000'000},
                                         {1'240'000'000, 1'300'000'000}};

// An answer that is no answer: bytes that are not text, then a stray line.
constexpr std::string_view garbage = "\xFF\xFE\x80;#;";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes outside printable ASCII are logged as \xHH, so a newline shows as \x0A.
std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += b >= 0x20 && b < 0x7F ? std::string(1, c) : fmt::format("\\x{:02X}", b);
  }
  return out;
}

}  // namespace

bool ts2000_can_tune(std::uint64_t hz) {
  return std::any_of(std::begin(tuning_ranges), std::end(tuning_ranges),
                     [hz](const TuningRange& r) { return hz >= r.from_hz && hz <= r.to_hz; });
}

// Auto information on is stored as '2' and off as '0', the same values set_auto_information uses.
Ts2000Simulator::Ts2000Simulator(Options options)
    : wire_log_(std::move(options.wire_log)),
      auto_information_(options.auto_information ? '2' : '0'),
      port_(options.link_path, "ts2000") {
  port_.start([this](std::string_view bytes) { receive(bytes); });
}

// Stops the reader thread before any member goes, since the receiver touches simulator state.
Ts2000Simulator::~Ts2000Simulator() {
  port_.unplug();
}

void Ts2000Simulator::receive(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  // A partial command stays in pending_ for the next read: "FA;F" handles "FA" and keeps "F".
  for (std::size_t end; (end = pending_.find(cat::terminator)) != std::string::npos;) {
    const std::string command = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    handle(command);
  }
}

void Ts2000Simulator::handle(const std::string& command) {
  received_.push_back(command);
  if (wire_log_) {
    wire_log_("<< " + printable(command) + ";");
  }
  // Faults act after recording and logging, so received_commands and the wire log still show what
  // the station sent.
  if (fault_ == Fault::silent) {
    return;
  }
  if (fault_ == Fault::garbage) {
    send(garbage);
    return;
  }
  const std::string code = command.substr(0, 2);
  // Anything shorter than a two-letter code is refused; exactly two letters leave an empty
  // parameter, the read form.
  const std::string reply = command.size() < 2 ? std::string(cat::refusal)
                                               : answer(code, std::string_view(command).substr(2));
  if (!reply.empty()) {
    send(reply + cat::terminator);
  }
}

// The answer line without ";", empty for a set the radio took silently.
std::string Ts2000Simulator::answer(std::string_view code, std::string_view param) {
  namespace cmd = cat::cmd;
  const std::string refused(cat::refusal);
  const std::string head(code);
  // Shared shape for on/off settings: empty reads back 0 or 1, "0" or "1" sets it with no reply,
  // anything else is refused.
  const auto flag = [&](bool& target) {
    if (param.empty()) {
      return head + (target ? "1" : "0");
    }
    if (param == "0" || param == "1") {
      target = param == "1";
      return std::string();
    }
    return refused;
  };
  if (code == cmd::identify && param.empty()) {
    return head + std::string(ts2000_id);
  }
  if (code == cmd::satellite_mode && !param.empty()) {
    return flag(satellite_mode_);  // the read form has more fields than this radio keeps
  }
  if (code == cmd::vfo_a_frequency || code == cmd::vfo_b_frequency) {
    Ts2000Vfo& vfo = code == cmd::vfo_a_frequency ? vfo_a_ : vfo_b_;
    if (param.empty()) {
      return head + cat::frequency_param(vfo.frequency_hz);
    }
    // Only a full-width, all-digit parameter inside a tuning range is stored; otherwise the
    // frequency stays and the station gets a refusal.
    if (param.size() == cat::frequency_digits && all_digits(param)) {
      const auto hz = cat::parse_frequency(param);
      if (hz && ts2000_can_tune(*hz)) {
        vfo.frequency_hz = *hz;
        return {};
      }
    }
    return refused;
  }
  if (code == cmd::receive_vfo) {
    if (param.empty()) {
      return head + (receive_vfo_ == Vfo::a ? "0" : "1");
    }
    if (param == "0" || param == "1") {
      receive_vfo_ = param == "0" ? Vfo::a : Vfo::b;
      return {};
    }
    return refused;
  }
  if (code == cmd::mode) {
    if (param.empty()) {
      return head + selected().mode_digit;
    }
    if (param.size() == 1 && cat::mode_from_digit(param[0])) {
      selected().mode_digit = param[0];
      return {};
    }
    return refused;
  }
  if (code == cmd::tone_number) {
    if (param.empty()) {
      return head + cat::tone_number_param(selected().tone_number);
    }
    // A wrong length or non-digit text becomes 0, which the range check refuses; e.g. "08" gives
    // 8, taken when the table has at least 8 tones.
    const int number = param.size() == 2 && all_digits(param) ? std::stoi(std::string(param)) : 0;
    if (number >= 1 && number <= static_cast<int>(cat::ctcss_tones.size())) {
      selected().tone_number = number;
      return {};
    }
    return refused;
  }
  if (code == cmd::tone) {
    return flag(selected().tone_on);
  }
  if (code == cmd::status && param.empty()) {
    return head + status();
  }
  // Each accepted transmit form only sets PTT; the digit itself is not kept.
  if (code == cmd::transmit && (param.empty() || param == "0" || param == "1" || param == "2")) {
    ptt_ = true;
    return {};
  }
  if (code == cmd::receive && param.empty()) {
    ptt_ = false;
    return {};
  }
  if (code == cmd::auto_information) {
    if (param.empty()) {
      return head + auto_information_;
    }
    // Values outside 0 to 3 leave this block and reach the refusal below.
    if (param.size() == 1 && param[0] >= '0' && param[0] <= '3') {
      auto_information_ = param[0];
      return {};
    }
  }
  return refused;
}

// The fields after "IF": frequency, step, RIT/XIT offset, RIT, XIT, memory
// bank and channel, TX/RX, mode, FR/FT, scan, split, tone, tone number, shift.
std::string Ts2000Simulator::status() const {
  const Ts2000Vfo& vfo = receive_vfo_ == Vfo::a ? vfo_a_ : vfo_b_;
  // The empty string padded to width 5 fills the step field with spaces; fields the simulator does
  // not keep are fixed zeros, and the rest come from the receive VFO.
  return fmt::format("{}{:>5}{}{}{}{}{}{}{}{}{}{}{}{}{}", cat::frequency_param(vfo.frequency_hz),
                     "", "+0000", '0', '0', '0', "00", ptt_ ? '1' : '0', vfo.mode_digit,
                     receive_vfo_ == Vfo::a ? '0' : '1', '0', '0', vfo.tone_on ? '1' : '0',
                     cat::tone_number_param(vfo.tone_number), '0');
}

void Ts2000Simulator::send(std::string_view line) {
  if (wire_log_) {
    wire_log_(">> " + printable(line));
  }
  // The write result is ignored: after an unplug or a full buffer the reply is dropped, though the
  // log still shows it.
  port_.write(line);
}

Status Ts2000Simulator::dial(Vfo which, std::uint64_t hz) {
  std::lock_guard lock(mutex_);
  if (!ts2000_can_tune(hz)) {
    return fail(fmt::format("{} Hz is outside the radio's bands", hz));
  }
  (which == Vfo::a ? vfo_a_ : vfo_b_).frequency_hz = hz;
  // Reports the new frequency unasked while auto information is on; any fault suppresses the
  // report, though the frequency is still set.
  if (auto_information_ != '0' && fault_ == Fault::none) {
    const auto code = which == Vfo::a ? cat::cmd::vfo_a_frequency : cat::cmd::vfo_b_frequency;
    send(std::string(code) + cat::frequency_param(hz) + cat::terminator);
  }
  return {};
}

void Ts2000Simulator::force_mode_digit(Vfo which, char digit) {
  std::lock_guard lock(mutex_);
  (which == Vfo::a ? vfo_a_ : vfo_b_).mode_digit = digit;
}

void Ts2000Simulator::set_ptt(bool transmitting) {
  std::lock_guard lock(mutex_);
  ptt_ = transmitting;
}

void Ts2000Simulator::set_auto_information(bool on) {
  std::lock_guard lock(mutex_);
  auto_information_ = on ? '2' : '0';
}

void Ts2000Simulator::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void Ts2000Simulator::unplug() {
  port_.unplug();
}

Ts2000Vfo Ts2000Simulator::vfo(Vfo which) const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the console sees a consistent VFO.
  return which == Vfo::a ? vfo_a_ : vfo_b_;
}

Vfo Ts2000Simulator::receive_vfo() const {
  std::lock_guard lock(mutex_);
  return receive_vfo_;
}

bool Ts2000Simulator::satellite_mode() const {
  std::lock_guard lock(mutex_);
  return satellite_mode_;
}

bool Ts2000Simulator::ptt() const {
  std::lock_guard lock(mutex_);
  return ptt_;
}

std::vector<std::string> Ts2000Simulator::received_commands() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void Ts2000Simulator::clear_received_commands() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

}  // namespace tarnwick::sim
