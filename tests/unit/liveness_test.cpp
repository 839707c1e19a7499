// The liveness token: a reference answers its object while it lives, null once it has gone or
// ended the references, also through a C callback's user data.
#include "base/liveness.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavrik {
namespace {

struct Tracked {
  Liveness<Tracked> liveness{this};
};

TEST(Liveness, AReferenceAnswersTheObjectUntilItGoes) {
  WeakRef<Tracked> kept;
  EXPECT_EQ(kept.get(), nullptr);
  void* user_data = nullptr;
  {
    auto object = std::make_unique<Tracked>();
    kept = object->liveness.ref();
    EXPECT_EQ(kept.get(), object.get());
    EXPECT_EQ(WeakRef<Tracked>::from_user_data(object->liveness.ref().to_user_data()),
              object.get());
    user_data = object->liveness.ref().to_user_data();
  }
  EXPECT_EQ(kept.get(), nullptr);
  EXPECT_EQ(WeakRef<Tracked>::from_user_data(user_data), nullptr);
}

TEST(Liveness, EndedReferencesAnswerNullWhileTheObjectStillLives) {
  Tracked object;
  const WeakRef<Tracked> before = object.liveness.ref();
  object.liveness.end();
  EXPECT_EQ(before.get(), nullptr);
  EXPECT_EQ(object.liveness.ref().get(), nullptr);
}

}  // namespace
}  // namespace tavrik
