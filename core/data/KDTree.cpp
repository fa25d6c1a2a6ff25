#include "data/KDTree.h"

#include <limits>
#include <typeinfo>

namespace kelpa {

namespace {

using Intermediate = KDTreeIntermediateNode<float>;

// The float machine epsilon, added to the best squared distance when deciding
// whether a split plane can hide a nearer point: a plane at exactly the best
// distance, or within rounding of it, counts as reachable.
constexpr float kPlaneSlack = 1.1920929e-7f;

// Only two node kinds exist, so an exact type test suffices and costs far less
// than a cast through the class hierarchy on every step of a query.
const Intermediate* asIntermediate(const IKDTreeNode* node) {
    return typeid(*node) == typeid(Intermediate) ? static_cast<const Intermediate*>(node) : nullptr;
}

}  // namespace

KDTree::KDTree(std::unique_ptr<KDPointStorage<float>> storage) : storage_(std::move(storage)) {
    if (!storage_) return;
    root_ = build(0, storage_->size(), 0);
    const size_t dimension = storage_->dimension();
    leafCoordinates_.resize(storage_->size() * dimension);
    for (size_t position = 0; position < storage_->size(); ++position)
        for (size_t k = 0; k < dimension; ++k)
            leafCoordinates_[position * dimension + k] = storage_->coordinate(storage_->order_[position], k);
}

KDTree::~KDTree() {
    root_.reset();
    storage_.reset();
}

std::unique_ptr<IKDTreeNode> KDTree::build(size_t left, size_t right, size_t depth) {
    maxDepth_ = std::max(maxDepth_, depth + 1);
    if (right <= left) throw std::length_error("left index must always be bigger than the right one");
    if (right - left <= leafSize_) return std::make_unique<KDTreeLeafNode>(left, right);

    const size_t dim = storage_->splitDimension(left, right, depth);
    const float value = storage_->splitValue(left, right, dim);

    // Points below the split value first. Both scans stop on out-of-place
    // points and swap them; the order inside each group is not kept.
    std::vector<size_t>& order = storage_->order_;
    storage_->checkIndexes(right, dim);
    auto below = [&](size_t position) { return storage_->coordinate(order[position], dim) < value; };
    size_t i = left, j = right;
    for (;;) {
        while (i < j && below(i)) ++i;
        while (i < j && !below(j - 1)) --j;
        if (i >= j) break;
        std::swap(order[i], order[j - 1]);
        ++i, --j;
    }
    const size_t mid = i;

    // Nothing below the median, e.g. when several points share it: the range
    // cannot be split and stays one leaf.
    if (!(left < mid && mid < right)) return std::make_unique<KDTreeLeafNode>(left, right);
    auto lower = build(left, mid, depth + 1);
    auto upper = build(mid, right, depth + 1);
    return std::make_unique<Intermediate>(dim, value, std::move(lower), std::move(upper));
}

void KDTree::scanLeaf(const KDTreeLeafNode& leaf, const std::vector<float>& query, float& best,
                      size_t& index) const {
    const size_t dimension = storage_->dimension();
    // Every point has `dimension` coordinates.
    if (query.size() != dimension) throw std::length_error("size of points are not the same");
    storage_->checkIndexes(leaf.end, 0);
    for (size_t position = leaf.begin; position < leaf.end; ++position) {
        const float* p = &leafCoordinates_[position * dimension];
        float distance = 0.0f;
        for (size_t k = 0; k < dimension; ++k) distance += (p[k] - query[k]) * (p[k] - query[k]);
        if (best > distance) {
            best = distance;
            index = storage_->order_[position];
        }
    }
}

const std::vector<float>& KDTree::findNearest(const std::vector<float>& query, size_t& index) const {
    if (!root_ || !storage_ || storage_->size() == 0) throw std::domain_error("tree or points storage is invalid");
    const auto& points = storage_->points_;

    const IKDTreeNode* node = root_.get();
    while (const Intermediate* inner = asIntermediate(node))
        node = inner->splitValue > query.at(inner->splitDim) ? inner->left.get() : inner->right.get();
    const auto& leaf = static_cast<const KDTreeLeafNode&>(*node);
    // A query whose every distance is NaN or beyond the largest float finds no
    // candidate: it gets the leaf's first point rather than whatever `index`
    // held before.
    index = storage_->order_.at(leaf.begin);
    float best = std::numeric_limits<float>::max();
    scanLeaf(leaf, query, best, index);

    // Each intermediate node pops one entry and pushes at most two, so the
    // stack never holds more than one entry per level plus one.
    const IKDTreeNode* local[64];
    std::vector<const IKDTreeNode*> large(maxDepth_ < 64 ? 0 : maxDepth_ + 1);
    const IKDTreeNode** stack = large.empty() ? local : large.data();
    size_t size = 0;
    stack[size++] = root_.get();
    while (size > 0) {
        node = stack[--size];
        if (const Intermediate* inner = asIntermediate(node)) {
            const float d = query[inner->splitDim] - inner->splitValue;
            if (best + kPlaneSlack > d * d) {
                stack[size++] = inner->left.get();
                stack[size++] = inner->right.get();  // popped first
            } else {
                stack[size++] = inner->splitValue > query[inner->splitDim] ? inner->left.get() : inner->right.get();
            }
        } else {
            scanLeaf(static_cast<const KDTreeLeafNode&>(*node), query, best, index);
        }
    }
    return points[index];
}

}  // namespace kelpa
