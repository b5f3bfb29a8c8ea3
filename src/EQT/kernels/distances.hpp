// Geodesic distances on the WGS-84 ellipsoid, from many events to one station.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::eqt {

// Whether (latitude, longitude) is a point the native distance takes: both
// finite, the latitude within [-90, 90].
bool is_plain_point(double latitude, double longitude);

// distance[i] = the geodesic distance in kilometres from event i to the
// station, for every i with compute[i] set (the others are left as they are).
// Every computed point must be plain. Large batches are spread over threads.
void geodesic_distances(const double* latitude, const double* longitude, const std::uint8_t* compute,
                        std::size_t n, double station_latitude, double station_longitude, double* distance);

}  // namespace velmora::eqt
