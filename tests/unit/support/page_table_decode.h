// The page API's decoder of the table form (platform/core/page_table.h),
// written again from the form's description: strings counted in UTF-16 code
// units, numbers summed as the page's doubles.
#pragma once

#include <boost/json/array.hpp>
#include <string_view>

namespace fh::testing {

// The array a table's text stands for; a string cut inside a character
// throws, and cells left over fail the running test.
boost::json::array decode_table(std::string_view text);

}  // namespace fh::testing
