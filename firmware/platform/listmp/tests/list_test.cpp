// Local lists.
#include <gtest/gtest.h>

#include <vector>

#include "List.h"
#include "ipc_test.h"

namespace {
// The order is checked after each change by walking the ring forward with List_next, and single
// links are compared where that walk would not show them. The bare operations run directly in the
// test, while the gated ones run inside a board. Elements are plain locals, since the list only
// links them and owns no memory.
std::vector<List_Elem*> items(List_Handle l) {
    std::vector<List_Elem*> v;
    for (List_Elem* e = List_next(l, nullptr); e; e = List_next(l, e)) v.push_back(e);
    return v;
}
}  // namespace

TEST(List, OrderOfPutsAndTakes) {
    List_Object l;
    List_Elem a, b, c, d;
    List_construct(&l);
    EXPECT_TRUE(List_empty(&l));
    EXPECT_EQ(List_next(&l, nullptr), nullptr);
    EXPECT_EQ(List_dequeue(&l), nullptr);
    List_enqueue(&l, &b);
    List_enqueueHead(&l, &a);
    List_enqueue(&l, &c);
    EXPECT_EQ(items(&l), (std::vector<List_Elem*>{&a, &b, &c}));
    List_insert(&l, &d, &c);  // in front of c
    EXPECT_EQ(items(&l), (std::vector<List_Elem*>{&a, &b, &d, &c}));
    List_remove(&l, &b);
    EXPECT_EQ(items(&l), (std::vector<List_Elem*>{&a, &d, &c}));
    List_insert(&l, &b, &l);  // the list itself: the tail
    EXPECT_EQ(items(&l), (std::vector<List_Elem*>{&a, &d, &c, &b}));
    EXPECT_EQ(List_dequeue(&l), &a);
    EXPECT_EQ(a.next, &d) << "a taken element keeps its links";
    EXPECT_EQ(List_next(&l, &b), nullptr);
    // A forward walk never reads prev, so the tail link is checked by itself.
    EXPECT_EQ(l.prev, &b);
}

TEST(List, OneElementAndLockedVersions) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        List_Object l;
        List_Elem x, y;
        List_construct(&l);
        List_put(&l, &x);
        EXPECT_EQ(List_next(&l, &x), nullptr);
        List_putHead(&l, &y);
        // y was put at the head after x, so it comes out first.
        EXPECT_EQ(List_get(&l), &y);
        EXPECT_EQ(List_get(&l), &x);
        EXPECT_EQ(List_get(&l), nullptr);
        EXPECT_EQ(l.next, &l);
        EXPECT_EQ(l.prev, &l);
    }));
}
