#include <gtest/gtest.h>

#include "core/module/RequestTable.h"

namespace {

struct TypedOwner {
  int calls = 0;
  const AsyContext* context = nullptr;
  int answer = 0;
};

struct TypedAnswer {
  int value = 0;
};

void TypedDone(TypedOwner* owner, AsyContext* context, const TypedAnswer* answer) {
  ++owner->calls;
  owner->context = context;
  owner->answer = answer ? answer->value : -1;
}

int g_typedNullCalls = 0;
void TypedNoOwner(void* owner, AsyContext*, const TypedAnswer* answer) {
  if (!owner && answer) g_typedNullCalls += answer->value;
}

}  // namespace

// A plain function takes its object and answer as their real types.
TEST(Delegate, PlainFunction_TakesTheObjectAndAnswerAsTheirTypes) {
  TypedOwner owner;
  const ResultDelegate done(&owner, &TypedDone);
  EXPECT_EQ(done.Object(), &owner);
  AsyContext context;
  TypedAnswer answer{42};
  done(&context, &answer);
  EXPECT_EQ(owner.calls, 1);
  EXPECT_EQ(owner.context, &context);
  EXPECT_EQ(owner.answer, 42);
  done(&context, nullptr);
  EXPECT_EQ(owner.answer, -1);

  // A null object needs no cast; the function still runs.
  g_typedNullCalls = 0;
  const ResultDelegate none(nullptr, &TypedNoOwner);
  ASSERT_FALSE(none.IsEmpty());
  none(nullptr, &answer);
  EXPECT_EQ(g_typedNullCalls, 42);

  // Found again by the same object and function; another object is another delegate.
  TypedOwner other;
  EXPECT_TRUE(done == ResultDelegate(&owner, &TypedDone));
  EXPECT_FALSE(done == ResultDelegate(&other, &TypedDone));

  // No function: an empty delegate that calls nothing.
  const ResultDelegate empty(&owner, static_cast<void (*)(TypedOwner*, AsyContext*, const TypedAnswer*)>(nullptr));
  EXPECT_TRUE(empty.IsEmpty());
  empty(&context, &answer);
  EXPECT_EQ(owner.calls, 2);
}
