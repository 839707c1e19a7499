// Libraries opened at first use: what a caller learns when the library or one of its functions
// is not there.
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrik {
namespace {

TEST(SharedLibrary, FunctionsAreFoundByNameAndCallable) {
  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error();
  decltype(::cos)* cosine = nullptr;
  // bind takes the pointer by reference and fills it in, so the function's type comes from the
  // variable.
  libm->bind(cosine, "cos");
  ASSERT_TRUE(libm->complete());
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsNamedInTheError) {
  auto absent = SharedLibrary::open("libtavrik-absent.so.0");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("cannot load libtavrik-absent.so.0"), std::string::npos)
      << absent.error();

  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error();
  decltype(::cos)* first = nullptr;
  decltype(::cos)* found = nullptr;
  decltype(::cos)* second = nullptr;
  // A failed bind leaves its pointer null and does not stop later ones: "sin" is still found
  // between two missing names. Only complete reports the failure, and it names the first missing
  // function, so callers can bind everything and check once before using the pointers.
  libm->bind(first, "tavrik_no_such_function");
  libm->bind(found, "sin");
  libm->bind(second, "tavrik_another_missing_one");
  EXPECT_EQ(first, nullptr);
  EXPECT_NE(found, nullptr);
  const auto complete = libm->complete();
  ASSERT_FALSE(complete);
  EXPECT_EQ(complete.error(), "libm.so.6 has no function tavrik_no_such_function");
}

}  // namespace
}  // namespace tavrik
