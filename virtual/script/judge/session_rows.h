// What each moment of a session was, as the judge reads it, one line each,
// for the demo's live view and picture: they draw these and decide nothing.
// The lines are documented in docs/virtual-controller.md.
#pragma once

#include <string>

#include "session_timeline.h"

// The lines, in log order within each kind: reports read and dropped, pad
// states with the setting that answered them, writes, pad settings, the
// stretches with a device open (and how each closed) or a pad driven, the
// script's other events as played, and last the log's own extent.
std::string DescribeRows(const SessionTimeline& timeline);
