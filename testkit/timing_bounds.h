// What the tests allow of the engine's paces, in ms, for the timing tests
// over the fakes and the session judge over a program's log alike, and the
// bounds the judge's timeline and its rules both weigh by. Generous,
// because Wine on a shared machine is noisy, yet a pace twice as fast or half
// as fast crosses them. Not the engine's own constants: a change there must
// fail here, not move the bound with it.
#pragma once

// The reconnect pause is a second: two looks for the controller come no
// closer than this ...
const double kReconnectPauseMinMs = 900;
// ... and a plugged controller is opened within a pass and a pause.
const double kReconnectPauseMaxMs = 1500;

// A driven pad is set every 100 ms, on average.
const double kPadPollMeanMinMs = 80;
const double kPadPollMeanMaxMs = 150;

// Reports on one device closer together than this are one burst: the
// writes after them answer them together.
const double kBurstGapMs = 500;
