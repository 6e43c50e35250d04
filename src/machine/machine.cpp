/*
 * Joins the devices, the host and the listeners: the program's key reads, clock reads, port writes
 * and mode switches come in here, reach the host or a device, and go out as events. Ending is
 * cooperative: a request is only recorded, and a key read then comes back empty. Frames are judged
 * by comparing the pixel version with the last one framed, a baseline that start_run sets.
 */
#include "machine/machine.hpp"

namespace machine {

namespace {
// One shared do-nothing host keeps host_ non-null, so its callers need no check.
Host& no_host() {
  static Host host;
  return host;
}
}  // namespace

Machine::Machine() : host_(&no_host()) {}
Machine::Machine(Host& host) : host_(&host) {}

std::optional<std::uint8_t> Machine::read_code(bool echo) {
  if (end_)
    return std::nullopt;
  host_->key_wait(*this, echo);
  raise(KeyWaited{echo});
  // The host may have pressed the break key while it waited; this second check ends the read
  // before a queued key is taken.
  if (end_)
    return std::nullopt;
  const auto read = keyboard_.take();
  if (!read) {
    request_end({EndReason::keys_exhausted, break_status});
    return std::nullopt;
  }
  raise(KeyTaken{read->code});
  return read->code;
}

bool Machine::type(Key key) {
  if (key.is_break()) {
    press_break();
    return true;
  }
  return keyboard_.push(key);
}

void Machine::press_break() {
  request_end({EndReason::break_key, break_status});
}

void Machine::raise(const Event& event) {
  for (EventListener* listener : listeners_)
    listener->on_event(*this, event);
}

void Machine::start_run() {
  framed_pixels_version_ = vga.pixels_version();
  raise(RunStarted{});
}

void Machine::end_run(const ProgramEnd& end) {
  frame_if_due();
  raise(RunEnded{end});
}

void Machine::write_standard_output(std::string_view bytes) {
  host_->standard_output(*this, bytes);
  raise(StandardOutput{bytes});
}

void Machine::frame_if_due() {
  if (mode != VideoMode::vga || vga.pixels_version() == framed_pixels_version_)
    return;
  // Recording the version lets a run of palette writes over unchanged pixels raise one frame, at
  // the first write.
  framed_pixels_version_ = vga.pixels_version();
  raise(Frame{});
}

bool Machine::set_mode(VideoMode new_mode) {
  // Has to come first, while pixels, palette and mode are still those the program drew with.
  frame_if_due();
  if (new_mode == VideoMode::vga) {
    if (!vga_available)
      return false;
    vga.enter_mode_19();
  } else {
    if (mode == VideoMode::vga)
      vga.leave_mode_19();
    text.fill(' ', 0x07);
    cursor = {1, 1};
  }
  mode = new_mode;
  return true;
}

std::uint8_t Machine::port_read(std::uint16_t port) {
  return port == ports::speaker ? speaker.read_port_61() : std::uint8_t{0xFF};
}

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
  // Taken before the write for the comparison at the end; a divisor's low byte alone changes
  // neither value.
  const bool was_sounding = speaker.sounding();
  const std::uint16_t old_divisor = speaker.divisor();
  if (port == ports::dac_write_index || port == ports::dac_data)
    frame_if_due();
  switch (port) {
    case ports::dac_write_index:
      vga.write_dac_index(value);
      break;
    case ports::dac_data:
      if (const auto entry = vga.write_dac_data(value)) {
        raise(DacWritten{*entry, vga.palette()[static_cast<std::size_t>(*entry)]});
      }
      break;
    case ports::timer_control:
      speaker.write_timer_control(value);
      break;
    case ports::timer2_data:
      speaker.write_timer2(value);
      break;
    case ports::speaker:
      speaker.write_port_61(value);
      break;
    default:
      return;
  }
  // What the speaker plays changed: on or off, or a new pitch while on.
  if (speaker.sounding() != was_sounding ||
      (speaker.sounding() && speaker.divisor() != old_divisor)) {
    raise(SpeakerChanged{speaker.sounding(), speaker.divisor()});
  }
}

std::int32_t Machine::read_clock_ms() {
  // The host moves the clock inside clock_read, so the old tick is taken first.
  const std::uint64_t tick = clock.total_ticks();
  host_->clock_read(*this);
  if (clock.total_ticks() != tick)
    raise(TickEnded{});
  return clock.milliseconds();
}

void Machine::request_end(ProgramEnd end) {
  if (!end_)
    end_ = end;
}

}  // namespace machine
