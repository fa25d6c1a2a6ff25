#pragma once

#include <cstdint>

#include "Vector.h"

namespace kelpa {

// Abstract model whose state is a flat list of real parameters, each a
// variable (adjusted by a fit) or a constant (held fixed). A model supplies
// the five per-parameter operations; the base turns them into bulk copies
// between the model and a Vector.
//
// Bulk copies address `values` from `offset` upwards and return the next free
// position, so several models can be packed into one vector by chaining the
// results. The vector is never resized: when it is too short for the values
// to move (or offset is negative), nothing is moved, an error is logged and
// offset is returned.
class Model {
public:
    enum ParameterType : int32_t { Variable = 0, Constant = 1 };

    virtual ~Model() = default;

    virtual int variablesCount() const;
    virtual int constantsCount() const;
    virtual int getVariables(Vector& values, int offset) const;
    virtual int setVariables(const Vector& values, int offset);
    virtual int getConstants(Vector& values, int offset) const;
    virtual int setConstants(const Vector& values, int offset);
    virtual int getParameters(Vector& values, int offset) const;
    virtual int setParameters(const Vector& values, int offset);

    virtual int parametersCount() const = 0;
    virtual ParameterType parameterType(int index) const = 0;
    virtual void setParameterType(int index, ParameterType type) = 0;
    virtual double parameterValue(int index) const = 0;
    virtual void setParameterValue(int index, double value) = 0;

    int getParametersByType(ParameterType type, Vector& values, int offset) const;
    int setParametersByType(ParameterType type, const Vector& values, int offset);

protected:
    Model() = default;
    Model(const Model&) = default;
    Model& operator=(const Model&) = default;

private:
    int countOfType(ParameterType type) const;
    bool hasRoom(const Vector& values, int offset, int count) const;
};

}  // namespace kelpa
