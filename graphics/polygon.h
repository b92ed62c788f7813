#pragma once

#include <vector>

#include <boost/geometry/core/cs.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/register/point.hpp>

#include "foundation/geometry.h"

// TPoint<float> as a point of boost::geometry, so that the bounds of display
// objects and the backlog's visible area can be measured as polygons.
BOOST_GEOMETRY_REGISTER_POINT_2D(quenlow::TPoint<float>, float, boost::geometry::cs::cartesian, x, y)

namespace quenlow {

// A polygon of float points; its outer ring is closed (the first point is
// repeated at the end).
using TPolygon = boost::geometry::model::polygon<TPoint<float>>;
using TPolygonList = std::vector<TPolygon>;

}  // namespace quenlow
