// SPDX-License-Identifier: MIT
// ISO/IEC 14443-3 type A activation, shared by the card models: a card in
// the field is idle; a request makes it ready (a halted card answers only a
// request for ALL); anticollision tells its serial number while it is ready;
// select with that number makes it active; HALT sends a selected card to
// sleep. Each model's State enum names idle, ready, active and halted, and
// may have states above active (authenticated, protocol).
#pragma once

#include <cstdint>

namespace kelvo::emu::iso14443a {

template <class State>
bool request(State& state, bool all) {
  if (state == State::halted && !all) return false;
  state = State::ready;
  return true;
}

template <class State>
bool anticoll(State state, uint32_t own, uint32_t& uid) {
  if (state != State::ready) return false;
  uid = own;
  return true;
}

template <class State>
bool select(State& state, uint32_t own, uint32_t uid) {
  if (state != State::ready || uid != own) return false;
  state = State::active;
  return true;
}

// Halts a card that is active or in one of the states `above` it; false
// (and nothing changes) otherwise.
template <class State, class... Above>
bool halt(State& state, Above... above) {
  if (state != State::active && ((state != above) && ...)) return false;
  state = State::halted;
  return true;
}

}  // namespace kelvo::emu::iso14443a
