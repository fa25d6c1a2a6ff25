#include "data/KDTree.h"

#include <limits>

namespace kelpa {

namespace {

using Intermediate = KDTreeIntermediateNode<float>;

// The float machine epsilon, added to the best squared distance when deciding
// whether a split plane can hide a nearer point: a plane at exactly the best
// distance, or within rounding of it, counts as reachable.
constexpr float kPlaneSlack = 1.1920929e-7f;

const Intermediate* asIntermediate(const IKDTreeNode* node) { return dynamic_cast<const Intermediate*>(node); }

}  // namespace

KDTree::KDTree(std::unique_ptr<KDPointStorage<float>> storage) : storage_(std::move(storage)) {
    if (storage_) root_ = build(0, storage_->size(), 0);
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
    const auto& points = storage_->points_;
    order.at(right - 1);
    points.at(order[left]).at(dim);
    auto below = [&](size_t position) { return points[order[position]][dim] < value; };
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
    const auto& order = storage_->order_;
    const auto& points = storage_->points_;
    for (size_t position = leaf.begin; position < leaf.end; ++position) {
        const size_t number = order.at(position);
        const std::vector<float>& p = points.at(number);
        if (p.size() != query.size()) throw std::length_error("size of points are not the same");
        float distance = 0.0f;
        for (size_t k = 0; k < p.size(); ++k) distance += (p[k] - query[k]) * (p[k] - query[k]);
        if (best > distance) {
            best = distance;
            index = number;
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
    std::vector<const IKDTreeNode*> stack;
    stack.reserve(maxDepth_ + 1);
    stack.push_back(root_.get());
    while (!stack.empty()) {
        node = stack.back();
        stack.pop_back();
        if (const Intermediate* inner = asIntermediate(node)) {
            const float d = query[inner->splitDim] - inner->splitValue;
            if (best + kPlaneSlack > d * d) {
                stack.push_back(inner->left.get());
                stack.push_back(inner->right.get());  // popped first
            } else {
                stack.push_back(inner->splitValue > query[inner->splitDim] ? inner->left.get()
                                                                            : inner->right.get());
            }
        } else {
            scanLeaf(static_cast<const KDTreeLeafNode&>(*node), query, best, index);
        }
    }
    return points[index];
}

}  // namespace kelpa
