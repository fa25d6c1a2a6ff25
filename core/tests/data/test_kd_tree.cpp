#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/KDTree.h"

namespace kelpa {
namespace {

using Points = std::vector<std::vector<float>>;
using Inner = KDTreeIntermediateNode<float>;

KDTree treeOf(const Points& points) { return KDTree(std::make_unique<KDPointStorage<float>>(points, 2)); }

// Accumulated as the tree does: float, coordinate by coordinate.
float squaredDistance(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0f;
    for (size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return sum;
}

Points randomCloud(std::mt19937& rng, size_t n, float extent, bool integral) {
    std::uniform_real_distribution<float> coordinate(0.0f, extent);
    Points points(n);
    for (auto& p : points) {
        p = {coordinate(rng), coordinate(rng)};
        if (integral) p = {std::floor(p[0]), std::floor(p[1])};
    }
    return points;
}

const KDTreeLeafNode& descentLeaf(const KDTree& tree, const std::vector<float>& query) {
    const IKDTreeNode* node = tree.root();
    while (auto* inner = dynamic_cast<const Inner*>(node))
        node = inner->splitValue > query[inner->splitDim] ? inner->left.get() : inner->right.get();
    return static_cast<const KDTreeLeafNode&>(*node);
}

std::vector<const KDTreeLeafNode*> leaves(const KDTree& tree) {
    std::vector<const KDTreeLeafNode*> out;
    std::vector<const IKDTreeNode*> pending{tree.root()};
    while (!pending.empty()) {
        const IKDTreeNode* node = pending.back();
        pending.pop_back();
        if (auto* inner = dynamic_cast<const Inner*>(node)) {
            pending.push_back(inner->left.get());
            pending.push_back(inner->right.get());
        } else {
            out.push_back(static_cast<const KDTreeLeafNode*>(node));
        }
    }
    return out;
}

// Which of several equally near points the tree reports: the first of them in
// the leaf the query descends to; otherwise the one in the leaf covering the
// latest range of the order (children on the right are searched first), the
// earliest position inside that leaf.
size_t expectedTieWinner(const KDTree& tree, const std::vector<float>& query, float best) {
    const auto& order = tree.storage()->order();
    const auto& points = tree.storage()->points();
    auto nearestIn = [&](const KDTreeLeafNode& leaf) -> long {
        for (size_t i = leaf.begin; i < leaf.end; ++i)
            if (squaredDistance(points[order[i]], query) == best) return long(order[i]);
        return -1;
    };
    const long inDescent = nearestIn(descentLeaf(tree, query));
    if (inDescent >= 0) return size_t(inDescent);
    long winner = -1;
    size_t latestBegin = 0;
    for (const KDTreeLeafNode* leaf : leaves(tree)) {
        const long found = nearestIn(*leaf);
        if (found >= 0 && (winner < 0 || leaf->begin > latestBegin)) winner = found, latestBegin = leaf->begin;
    }
    return size_t(winner);
}

// Random clouds, continuous and on an integer lattice (many ties and shared
// split values), against a brute-force scan.
TEST(KDTree, NearestMatchesBruteForceOnRandomClouds) {
    std::mt19937 rng(7);
    struct Case {
        size_t n;
        float extent;
        bool integral;
    };
    // Lattices from dense (many equal points) to sparse (ties at large distances).
    for (const Case& c : {Case{1, 10, false}, Case{2, 10, false}, Case{7, 10, false}, Case{1000, 100, false},
                          Case{5000, 1e4f, false}, Case{300, 6, true}, Case{2000, 30, true}, Case{60, 12, true},
                          Case{40, 40, true}}) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + (c.integral ? " integral" : ""));
        const Points points = randomCloud(rng, c.n, c.extent, c.integral);
        const KDTree tree = treeOf(points);
        // Queries inside the cloud and around it.
        const Points queries = randomCloud(rng, 400, 1.4f * c.extent, c.integral);
        const float shift = std::floor(0.2f * c.extent);  // keeps lattice queries on the lattice
        for (auto query : queries) {
            query[0] -= shift, query[1] -= shift;
            float best = std::numeric_limits<float>::max();
            for (const auto& p : points) best = std::min(best, squaredDistance(p, query));
            size_t index = 0;
            const std::vector<float>& found = tree.findNearest(query, index);
            ASSERT_LT(index, points.size());
            EXPECT_EQ(&found, &tree.storage()->points()[index]);
            EXPECT_EQ(found, points[index]);
            ASSERT_EQ(squaredDistance(points[index], query), best);
            EXPECT_EQ(index, expectedTieWinner(tree, query, best));
        }
    }
}

// The query as first described, step by step: scan the descent leaf, then walk
// a stack from the root, pushing both children (left, then right) when the
// split plane lies within the best distance plus the float epsilon and only the
// near child otherwise; a point replaces the candidate only when strictly
// nearer. Slow, but an independent account of which point wins a tie.
size_t describedWalk(const KDTree& tree, const std::vector<float>& query) {
    const auto& order = tree.storage()->order();
    const auto& points = tree.storage()->points();
    float best = std::numeric_limits<float>::max();
    size_t index = 0;
    auto scan = [&](const KDTreeLeafNode& leaf) {
        for (size_t i = leaf.begin; i < leaf.end; ++i) {
            const float d = squaredDistance(points[order[i]], query);
            if (best > d) best = d, index = order[i];
        }
    };
    scan(descentLeaf(tree, query));
    std::vector<const IKDTreeNode*> stack{tree.root()};
    while (!stack.empty()) {
        const IKDTreeNode* node = stack.back();
        stack.pop_back();
        auto* inner = dynamic_cast<const Inner*>(node);
        if (!inner) {
            scan(static_cast<const KDTreeLeafNode&>(*node));
            continue;
        }
        const float d = query[inner->splitDim] - inner->splitValue;
        if (best + 1.1920929e-7f > d * d) {
            stack.push_back(inner->left.get());
            stack.push_back(inner->right.get());
        } else {
            stack.push_back(inner->splitValue > query[inner->splitDim] ? inner->left.get() : inner->right.get());
        }
    }
    return index;
}

// Small lattices hold many equally near points, at distances where the epsilon
// is lost in rounding too; the tree's answer is the described walk's.
TEST(KDTree, TiesFollowTheDescribedWalk) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int extent = 4 + int(rng() % 60);
        const Points points = randomCloud(rng, 3 + rng() % 40, float(extent), true);
        const KDTree tree = treeOf(points);
        for (int k = 0; k < 100; ++k) {
            const std::vector<float> query = {float(int(rng() % unsigned(extent + 10)) - 5),
                                              float(int(rng() % unsigned(extent + 10)) - 5)};
            size_t index = 0;
            tree.findNearest(query, index);
            ASSERT_EQ(index, describedWalk(tree, query)) << "trial " << trial << " query " << query[0] << ","
                                                         << query[1];
        }
    }
}

TEST(KDTree, SmallTreesAndTies) {
    {  // One point: a lone leaf answers every query.
        const KDTree tree = treeOf({{3, 4}});
        EXPECT_EQ(tree.maxDepth(), 1u);
        auto* leaf = dynamic_cast<const KDTreeLeafNode*>(tree.root());
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->begin, 0u);
        EXPECT_EQ(leaf->end, 1u);
        size_t index = 9;
        EXPECT_EQ(tree.findNearest({-100, 7}, index), (std::vector<float>{3, 4}));
        EXPECT_EQ(index, 0u);
    }
    {  // Two identical points cannot be split; the first one met wins.
        const KDTree tree = treeOf({{1, 1}, {1, 1}});
        auto* leaf = dynamic_cast<const KDTreeLeafNode*>(tree.root());
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->end - leaf->begin, 2u);
        size_t index = 9;
        tree.findNearest({5, 5}, index);
        EXPECT_EQ(index, 0u);
    }
    {  // Equal distance to both sides of the split at x = 2.
        const KDTree tree = treeOf({{0, 0}, {2, 2}});
        auto* root = dynamic_cast<const Inner*>(tree.root());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->splitDim, 0u);
        EXPECT_EQ(root->splitValue, 2.0f);
        size_t index = 9;
        tree.findNearest({2, 0}, index);  // on the plane: descends right
        EXPECT_EQ(index, 1u);
        tree.findNearest({1, 1}, index);  // left of it: the left point is met first
        EXPECT_EQ(index, 0u);
    }
}

TEST(KDTree, DistinctCoordinatesGiveOnePointPerLeafAndLogDepth) {
    std::mt19937 rng(3);
    for (size_t n : {2u, 3u, 5u, 8u, 9u, 100u, 1024u, 1025u}) {
        const KDTree tree = treeOf(randomCloud(rng, n, 1000, false));
        EXPECT_EQ(tree.maxDepth(), size_t(std::ceil(std::log2(double(n)))) + 1) << n;
        const auto all = leaves(tree);
        EXPECT_EQ(all.size(), n);
        for (const KDTreeLeafNode* leaf : all) EXPECT_EQ(leaf->end - leaf->begin, 1u);
    }
}

// A query that has no finite distance to any point still reports one of the
// tree's points, never the number the caller's variable held before.
TEST(KDTree, QueryWithoutFiniteDistanceReportsATreePoint) {
    const KDTree tree = treeOf({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::vector<float>& query : {std::vector<float>{nan, nan}, std::vector<float>{1e30f, 0}}) {
        size_t index = 12345;
        tree.findNearest(query, index);
        EXPECT_LT(index, 4u);
    }
}

template <class E>
void expectThrow(const std::function<void()>& run, const std::string& message) {
    try {
        run();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(KDTree, FailuresAreStandardExceptions) {
    using Storage = KDPointStorage<float>;
    expectThrow<std::domain_error>([] { Storage({}, 2); }, "point storage must have at least one point");
    expectThrow<std::domain_error>([] { Storage({}, 0); }, "points dimension should be > 0");
    expectThrow<std::domain_error>([] { Storage({{1, 2}}, 0); }, "points dimension should be > 0");
    expectThrow<std::domain_error>([] { Storage({{1, 2}, {1, 2, 3}}, 2); },
                                   "point storage has different dimesion than some points");

    KDTree tree = treeOf({{0, 0}, {1, 5}, {2, 1}, {3, 3}});
    size_t index = 0;
    expectThrow<std::length_error>([&] { tree.findNearest({1, 1, 1}, index); }, "size of points are not the same");
    EXPECT_THROW(tree.findNearest({1}, index), std::out_of_range);  // the second level splits on y
    expectThrow<std::length_error>([&] { tree.build(2, 2, 0); }, "left index must always be bigger than the right one");
    expectThrow<std::length_error>([&] { tree.build(3, 1, 0); }, "left index must always be bigger than the right one");

    const KDTree empty(nullptr);
    expectThrow<std::domain_error>([&] { empty.findNearest({0, 0}, index); }, "tree or points storage is invalid");
}

}  // namespace
}  // namespace kelpa
