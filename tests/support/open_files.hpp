#pragma once
// How many files (descriptors on Linux, handles on Windows) this process
// holds open: a test that reads files compares the count before and after,
// to show that nothing was left open. Other threads that open files at the
// same time make the count useless. Wine answers 0 for the handle count, so
// there only real Windows shows a handle left open this way.

#include <cstddef>

namespace testing_support {

std::size_t openFiles();

}  // namespace testing_support
