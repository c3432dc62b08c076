// What a synthesis tells as it goes: the number of rows it has finished,
// after each row. Null to be told nothing.
#pragma once

#include <functional>

using RowsDone = std::function<void(int rows)>;
