/*
 * Checks through a counter of destructor calls when RefHolder deletes the object it points to:
 * once, with the last owning handle, and not at all through a view.
 */
#include "tools/tools_src/RefHolder.h"

#include <gtest/gtest.h>

namespace {

struct Counted {
    explicit Counted(int* deletions) : deletions(deletions) {}
    // Counts in an int of the test, which is still there to be read after the object is gone.
    virtual ~Counted() { ++*deletions; }
    int* deletions;
};

struct Derived : Counted {
    using Counted::Counted;
};

TEST(RefHolder, NullHandleCopiesAndReleasesAsNull) {
    RefHolder<Counted> empty(nullptr);
    RefHolder<Counted> copy = empty;
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(copy.UseCount(), 0u);
    copy.Release();
    empty.Release();
    EXPECT_TRUE(empty.IsNull());
}

TEST(RefHolder, LastReleaseDeletesOwnedObjectExactlyOnce) {
    int deletions = 0;
    {
        RefHolder<Counted> first(new Counted(&deletions));
        RefHolder<Counted> second = first;
        EXPECT_EQ(first.UseCount(), 2u);
        // The count drops from 2 to 1, so the object lives on until second leaves the scope.
        first.Release();
        EXPECT_EQ(deletions, 0);
        EXPECT_EQ(second.UseCount(), 1u);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(RefHolder, ViewNeverDeletes) {
    int deletions = 0;
    // Lives on the stack, so a delete by the view would be an error as well as a count.
    Counted object(&deletions);
    { RefHolder<Counted> view = RefHolder<Counted>::View(&object); }
    EXPECT_EQ(deletions, 0);
}

TEST(RefHolder, DerivedHandleSharesBlockWithBase) {
    int deletions = 0;
    RefHolder<Derived> derived(new Derived(&deletions));
    {
        // Converting to the base type joins the existing count; a separate one would delete the
        // object twice.
        RefHolder<Counted> base = derived;
        EXPECT_EQ(base.Get(), derived.Get());
        EXPECT_EQ(derived.UseCount(), 2u);
    }
    EXPECT_EQ(deletions, 0);
    derived.Release();
    EXPECT_EQ(deletions, 1);
}

}  // namespace
