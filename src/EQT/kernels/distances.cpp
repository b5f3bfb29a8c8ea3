/*
 * Computes geodesic distances in kilometres on the WGS-84 ellipsoid from many events to one
 * station. The indices are cut into contiguous slices, one per kernels::in_parallel worker, and
 * each worker writes only the distance entries in its slice whose compute flag is set.
 */
#include "kernels/distances.hpp"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>

#include "velmora/kernels/parallel.hpp"

namespace velmora::eqt {

namespace {

// Below this many events per thread, starting a thread costs more than it saves.
constexpr std::size_t events_per_thread = 8192;

}  // namespace

// Longitude need only be finite; latitude must also lie within ±90.
bool is_plain_point(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0;
}

void geodesic_distances(const double* latitude, const double* longitude, const std::uint8_t* compute,
                        std::size_t n, double station_latitude, double station_longitude, double* distance) {
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    // One slice per 8192 events, between one and the usable threads; e.g. n = 20000 gives [0,
    // 10000) and [10000, 20000).
    const std::size_t parts =
        std::clamp<std::size_t>(n / events_per_thread, 1, kernels::usable_threads());
    kernels::in_parallel(parts, [&](std::size_t part) {
        const std::size_t end = n * (part + 1) / parts;
        for (std::size_t i = n * part / parts; i < end; ++i) {
            if (!compute[i]) continue;
            double metres = 0.0;
            wgs84.Inverse(latitude[i], longitude[i], station_latitude, station_longitude, metres);
            distance[i] = metres / 1000.0;
        }
    });
}

}  // namespace velmora::eqt
