// Seats of every vehicle: seat 0 is the driver's, 1 to 3 are passengers'. Clients send and
// receive seat numbers in this range, so the count is part of the network format.
#pragma once

constexpr int MAX_VEHICLE_SEATS = 4;
