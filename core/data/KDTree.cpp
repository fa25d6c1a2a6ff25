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

// Behind each leaf in the node memory lie the coordinates of its points, by
// position: a query reads a leaf's points on the leaf's own cache line.
const float* leafCoordinates(const KDTreeLeafNode& leaf) { return reinterpret_cast<const float*>(&leaf + 1); }

// Only two node kinds exist, so an exact type test suffices and costs far less
// than a cast through the class hierarchy on every step of a query.
const Intermediate* asIntermediate(const IKDTreeNode* node) {
    return typeid(*node) == typeid(Intermediate) ? static_cast<const Intermediate*>(node) : nullptr;
}

}  // namespace

void* KDNodeMemory::allocate(size_t bytes) {
    bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    if (capacity_ - used_ < bytes) {
        capacity_ = std::max({bytes, reserved_, size_t(4096)});
        blocks_.emplace_back(new std::byte[capacity_]);  // left uninitialised: nodes are built in it
        used_ = 0;
        reserved_ = 0;
    }
    void* p = blocks_.back().get() + used_;
    used_ += bytes;
    return p;
}

KDTree::KDTree(std::unique_ptr<KDPointStorage<float>> storage) : storage_(std::move(storage)) {
    if (!storage_) return;
    // At most one leaf per point, with its coordinates, and one intermediate
    // node fewer.
    const size_t n = storage_->size(), dimension = storage_->dimension();
    nodeMemory_.reserve(n * (sizeof(KDTreeLeafNode) + KDNodeMemory::kAlignment) + n * dimension * sizeof(float) +
                        (n - 1) * sizeof(Intermediate));
    root_ = build(0, n, 0);
    storage_->keyed_ = {};  // the selection's scratch, as large as the storage
}

std::unique_ptr<IKDTreeNode> KDTree::makeLeaf(size_t begin, size_t end) {
    const size_t dimension = storage_->dimension();
    auto* leaf = new (nodeMemory_, (end - begin) * dimension * sizeof(float)) KDTreeLeafNode(begin, end);
    auto* coordinates = reinterpret_cast<std::byte*>(leaf + 1);
    for (size_t position = begin; position < end; ++position)
        for (size_t k = 0; k < dimension; ++k, coordinates += sizeof(float))
            new (coordinates) float(storage_->coordinate(storage_->order_[position], k));
    return std::unique_ptr<IKDTreeNode>(leaf);
}

KDTree::~KDTree() {
    root_.reset();
    storage_.reset();
}

std::unique_ptr<IKDTreeNode> KDTree::build(size_t left, size_t right, size_t depth) {
    maxDepth_ = std::max(maxDepth_, depth + 1);
    if (right <= left) throw std::length_error("left index must always be bigger than the right one");
    if (right - left <= leafSize_) return makeLeaf(left, right);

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
    if (!(left < mid && mid < right)) return makeLeaf(left, right);
    // The node before its children, so that a path down runs forward in memory.
    std::unique_ptr<Intermediate> node(new (nodeMemory_) Intermediate(dim, value, nullptr, nullptr));
    node->left = build(left, mid, depth + 1);
    node->right = build(mid, right, depth + 1);
    return node;
}

namespace {

// The nearest point met so far: its squared distance and its place in the
// order, and whether it lies in the leaf the query descended to.
struct Candidate {
    float distance = std::numeric_limits<float>::max();
    size_t position = 0;
    bool inDescentLeaf = false;
};

// Distances are accumulated in float, coordinate by coordinate. A nearer point
// always wins. Of equally near points the tree reports the one that a walk
// visiting the descent leaf first, then the others from the end of the order
// backwards, meets first: so an equal point replaces the candidate only when
// the candidate is outside the descent leaf and in a leaf earlier in the order.
void scanLeaf(size_t dimension, const KDTreeLeafNode& leaf, const std::vector<float>& query, bool descentLeaf,
              Candidate& best) {
    if (query.size() != dimension) throw std::length_error("size of points are not the same");
    const float* p = leafCoordinates(leaf);
    for (size_t position = leaf.begin; position < leaf.end; ++position, p += dimension) {
        float distance = 0.0f;
        for (size_t k = 0; k < dimension; ++k) distance += (p[k] - query[k]) * (p[k] - query[k]);
        if (best.distance > distance ||
            (best.distance == distance && !best.inDescentLeaf && best.position < leaf.begin)) {
            best.distance = distance;
            best.position = position;
            best.inDescentLeaf = descentLeaf;
        }
    }
}

// A subtree still to search and the squared distance of its split plane.
struct Pending {
    const IKDTreeNode* node;
    float planeDistance;
};

}  // namespace

const std::vector<float>& KDTree::findNearest(const std::vector<float>& query, size_t& index) const {
    if (!root_ || !storage_ || storage_->size() == 0) throw std::domain_error("tree or points storage is invalid");
    const size_t dimension = storage_->dimension();

    // A walk down from `node` always takes the side of the query and leaves the
    // other for later; a path holds one such side per level.
    Pending local[64];
    std::vector<Pending> large(maxDepth_ < 64 ? 0 : maxDepth_);
    Pending* pending = large.empty() ? local : large.data();
    size_t size = 0;
    auto descend = [&](const IKDTreeNode* node) -> const KDTreeLeafNode& {
        while (const Intermediate* inner = asIntermediate(node)) {
            const float d = query.at(inner->splitDim) - inner->splitValue;
            const bool left = inner->splitValue > query[inner->splitDim];
            const IKDTreeNode* far = left ? inner->right.get() : inner->left.get();
            __builtin_prefetch(far);  // near planes are searched soon after
            pending[size++] = {far, d * d};
            node = left ? inner->left.get() : inner->right.get();
        }
        return static_cast<const KDTreeLeafNode&>(*node);
    };

    const KDTreeLeafNode& leaf = descend(root_.get());
    // A query whose every distance is NaN or beyond the largest float finds no
    // nearer point: it gets the leaf's first point rather than whatever `index`
    // held before.
    Candidate best;
    best.position = leaf.begin;
    best.inDescentLeaf = true;
    scanLeaf(dimension, leaf, query, true, best);

    // A subtree whose split plane lies beyond the best distance holds no nearer
    // point; one at exactly that distance may hold an equally near one.
    while (size > 0) {
        const Pending next = pending[--size];
        if (next.planeDistance <= best.distance || best.distance + kPlaneSlack > next.planeDistance)
            scanLeaf(dimension, descend(next.node), query, false, best);
    }
    storage_->checkIndexes(best.position + 1, 0);
    index = storage_->order_[best.position];
    return storage_->points_[index];
}

}  // namespace kelpa
