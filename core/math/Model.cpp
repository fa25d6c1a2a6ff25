/*
 * Builds the bulk parameter copies of Model on its per-parameter virtual accessors: counting by
 * type, packing values into a Vector from an offset, and unpacking them back. Each copy first
 * counts the values it will move, checks that the vector has room for all of them, and only then
 * moves them in ascending parameter index, so a copy either moves everything or nothing.
 */
#include "Model.h"

#include "Log.h"

namespace kelpa {

int Model::countOfType(ParameterType type) const {
    int count = 0;
    // The count is rescanned on each call, so a change of a parameter's type is seen by the next
    // copy.
    for (int i = 0; i < parametersCount(); ++i)
        if (parameterType(i) == type) ++count;
    return count;
}

bool Model::hasRoom(const Vector& values, int offset, int count) const {
    // Widening to int64_t keeps offset + count from overflowing int for offsets near its maximum.
    if (offset >= 0 && int64_t(offset) + count <= int64_t(values.size())) return true;
    LOG_ERROR << "Parameter vector of " << values.size() << " elements has no room for " << count
              << " values at offset " << offset;
    return false;
}

int Model::variablesCount() const { return countOfType(Variable); }

int Model::constantsCount() const { return countOfType(Constant); }

int Model::getVariables(Vector& values, int offset) const {
    return getParametersByType(Variable, values, offset);
}

int Model::setVariables(const Vector& values, int offset) {
    return setParametersByType(Variable, values, offset);
}

int Model::getConstants(Vector& values, int offset) const {
    return getParametersByType(Constant, values, offset);
}

int Model::setConstants(const Vector& values, int offset) {
    return setParametersByType(Constant, values, offset);
}

int Model::getParameters(Vector& values, int offset) const {
    const int count = parametersCount();
    // A model without parameters returns offset without logging anything.
    if (count < 1 || !hasRoom(values, offset, count)) return offset;
    for (int i = 0; i < count; ++i) values[offset + i] = parameterValue(i);
    return offset + count;
}

int Model::setParameters(const Vector& values, int offset) {
    const int count = parametersCount();
    if (count < 1 || !hasRoom(values, offset, count)) return offset;
    for (int i = 0; i < count; ++i) setParameterValue(i, values[offset + i]);
    return offset + count;
}

int Model::getParametersByType(ParameterType type, Vector& values, int offset) const {
    const int count = countOfType(type);
    // Counting first means the room check covers every value before the first write.
    if (count < 1 || !hasRoom(values, offset, count)) return offset;
    int next = offset;
    for (int i = 0; i < parametersCount(); ++i)
        if (parameterType(i) == type) values[next++] = parameterValue(i);
    return next;
}

int Model::setParametersByType(ParameterType type, const Vector& values, int offset) {
    const int count = countOfType(type);
    if (count < 1 || !hasRoom(values, offset, count)) return offset;
    int next = offset;
    // Values are taken in ascending parameter index among those of the type, matching the order
    // getParametersByType wrote them.
    for (int i = 0; i < parametersCount(); ++i)
        if (parameterType(i) == type) setParameterValue(i, values[next++]);
    return next;
}

}  // namespace kelpa
