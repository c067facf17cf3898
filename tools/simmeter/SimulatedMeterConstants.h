#pragma once

// What the simulated meter says about itself, shared with the tests that talk to it.
namespace vesk::halvane::sim {

// The default answer to "<GETVER>>", without its CR LF.
inline constexpr char kDefaultVersionText[] = "VESK-SIMEMF Re 1.00";

// Pause between the pieces of a reply sent in parts, long enough for the client to read
// each piece on its own.
inline constexpr int kReplyPieceGapMs = 150;

} // namespace vesk::halvane::sim
