#pragma once

// A k-dimensional tree for exact nearest-point queries over a fixed set of
// float points. The global point search of an AOI builds one per state over
// two-dimensional world positions.
//
// Failures are standard exceptions with fixed messages; nothing is logged.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelpa {

// Owns the points and an index order that the build rearranges so that every
// node covers a contiguous range of it; the points themselves never move.
// Subclasses may choose split dimensions and values differently.
template <class T>
class KDPointStorage {
public:
    KDPointStorage(const std::vector<std::vector<T>>& points, size_t dimension)
        : KDPointStorage(std::vector<std::vector<T>>(points), dimension) {}
    // Takes the points over rather than copying them.
    KDPointStorage(std::vector<std::vector<T>>&& points, size_t dimension)
        : dimension_(dimension), points_(std::move(points)) {
        if (points_.empty() && dimension > 0)
            throw std::domain_error("point storage must have at least one point");
        if (dimension == 0) throw std::domain_error("points dimension should be > 0");
        for (const auto& p : points_)
            if (p.size() != dimension)
                throw std::domain_error("point storage has different dimesion than some points");
        order_.resize(points_.size());
        coordinates_.reserve(points_.size() * dimension);
        for (size_t i = 0; i < order_.size(); ++i) {
            order_[i] = i;
            coordinates_.insert(coordinates_.end(), points_[i].begin(), points_[i].end());
        }
    }
    virtual ~KDPointStorage() = default;

    // Cycles through the dimensions by depth.
    virtual size_t splitDimension(size_t /*begin*/, size_t /*end*/, size_t depth) { return depth % dimension_; }

    // The median coordinate along dim of order[begin, end): afterwards the
    // position (begin + end) / 2 holds the point with that coordinate, smaller
    // or equal ones before it and greater or equal ones after it.
    virtual T splitValue(size_t begin, size_t end, size_t dim) {
        const size_t mid = (begin + end) / 2;
        if (begin > end) throw std::out_of_range("KDPointStorage::splitValue: begin after end");
        if (mid != end) {
            checkIndexes(end, dim);
            // Select on (coordinate, number) pairs laid out one after the
            // other rather than on numbers that each point elsewhere.
            keyed_.clear();
            for (size_t i = begin; i < end; ++i) keyed_.emplace_back(coordinate(order_[i], dim), order_[i]);
            std::nth_element(keyed_.begin(), keyed_.begin() + std::ptrdiff_t(mid - begin), keyed_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = begin; i < end; ++i) order_[i] = keyed_[i - begin].second;
            return keyed_[mid - begin].first;
        }
        return points_.at(order_.at(mid)).at(dim);
    }

    size_t dimension() const { return dimension_; }
    size_t size() const { return points_.size(); }
    const std::vector<std::vector<T>>& points() const { return points_; }
    const std::vector<size_t>& order() const { return order_; }

protected:
    friend class KDTree;  // partitions order_ while building

    // Raises the standard library's std::out_of_range when order[0, end) or
    // coordinate dim of a point does not exist. Every point has the same size,
    // so checking one checks them all.
    void checkIndexes(size_t end, size_t dim) const {
        if (end > order_.size()) order_.at(end - 1);
        if (dim >= dimension_) points_.front().at(dim);
    }

    // Coordinate dim of point `number`, unchecked.
    T coordinate(size_t number, size_t dim) const { return coordinates_[number * dimension_ + dim]; }

    size_t dimension_;
    std::vector<std::vector<T>> points_;
    std::vector<size_t> order_;
    // The points once more, one after the other: comparisons while building
    // then touch one array instead of one allocation per point.
    std::vector<T> coordinates_;
    std::vector<std::pair<T, size_t>> keyed_;  // scratch of splitValue
};

// Memory for the nodes of one tree, handed out one after the other and
// released all at once with the tree. Nodes packed in build order (a node
// before its children) keep a query's path through the tree on few cache
// lines, and a million-point tree needs no million allocations.
class KDNodeMemory {
public:
    static constexpr size_t kAlignment = alignof(void*);
    // The next block will hold at least `bytes`.
    void reserve(size_t bytes) { reserved_ = bytes; }
    void* allocate(size_t bytes);

private:
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    size_t reserved_ = 0;
};

// A node of the tree. Its kind is told by a type test, not a virtual call.
// Nodes are made in their tree's node memory (`new (memory) ...`) and must
// not outlive the tree; deleting one ends its life, the memory stays with
// the tree.
class IKDTreeNode {
public:
    virtual ~IKDTreeNode() = default;

    static void* operator new(size_t bytes, KDNodeMemory& memory) { return memory.allocate(bytes); }
    static void operator delete(void*, KDNodeMemory&) noexcept {}
    // With `extra` bytes right behind the node.
    static void* operator new(size_t bytes, KDNodeMemory& memory, size_t extra) {
        return memory.allocate(bytes + extra);
    }
    static void operator delete(void*, KDNodeMemory&, size_t) noexcept {}
    static void operator delete(void*) noexcept {}
    static void* operator new(size_t) = delete;
};

// The points at order[begin, end). The tree keeps their coordinates right
// behind the node.
class KDTreeLeafNode final : public IKDTreeNode {
public:
    KDTreeLeafNode(size_t begin, size_t end) : begin(begin), end(end) {}
    size_t begin;
    size_t end;
};

// Points whose coordinate splitDim is below splitValue go left, all others
// (equal ones included) right.
template <class T>
class KDTreeIntermediateNode final : public IKDTreeNode {
public:
    KDTreeIntermediateNode(size_t splitDim, T splitValue, std::unique_ptr<IKDTreeNode> left,
                           std::unique_ptr<IKDTreeNode> right)
        : splitDim(splitDim), splitValue(splitValue), left(std::move(left)), right(std::move(right)) {}
    ~KDTreeIntermediateNode() override {
        right.reset();
        left.reset();
    }

    size_t splitDim;
    T splitValue;
    std::unique_ptr<IKDTreeNode> left;
    std::unique_ptr<IKDTreeNode> right;
};

// Built completely by its constructor and never changed afterwards; queries
// only read it, so several threads may query one tree at once.
class KDTree {
public:
    explicit KDTree(std::unique_ptr<KDPointStorage<float>> storage);
    ~KDTree();
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    // The node for order[left, right); splits until a range holds at most
    // leafSize points or cannot be split. The nodes live in this tree's node
    // memory and must not outlive it.
    std::unique_ptr<IKDTreeNode> build(size_t left, size_t right, size_t depth);

    // The point nearest to query by squared Euclidean distance; `index` gets
    // its point number. Of equally near points the first in the order within
    // the leaf the query descends to wins; failing that, the one in the leaf
    // latest in the order, and the first within that leaf.
    const std::vector<float>& findNearest(const std::vector<float>& query, size_t& index) const;

    size_t maxDepth() const { return maxDepth_; }
    size_t leafSize() const { return leafSize_; }
    const KDPointStorage<float>* storage() const { return storage_.get(); }
    const IKDTreeNode* root() const { return root_.get(); }

private:
    std::unique_ptr<IKDTreeNode> makeLeaf(size_t begin, size_t end);

    KDNodeMemory nodeMemory_;  // declared first: outlives the nodes
    size_t maxDepth_ = 0;
    size_t leafSize_ = 1;
    std::unique_ptr<KDPointStorage<float>> storage_;
    std::unique_ptr<IKDTreeNode> root_;
};

}  // namespace kelpa
