#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kesp {

// What the files beside an index say about a record that reads both as a model and as a series
// (given its id): positive when they point to a series (its copy directory exists, its geometry
// has only zero normals), negative when they point to a model, 0 when they do not tell.
using KindEvidence = std::function<int(std::string_view id)>;

// Works out the kinds of the record groups of an index image, which records do not mark. The
// layout of each kind decides almost every record: a point record has a flag where the others
// have their geometry path "geo/<id>.kgeo"; a series record holds two flags and the counts of the
// records that follow it, where a model record holds its colour. A record that reads both ways
// (a model whose colour reads as flags and counts) is decided by everything the workspace says:
// which readings cover the index exactly (the series' announced groups included), the header's
// counts when the run finished, and `evidence`. The index reads two ways only when two whole
// readings that match the header remain.
//
// Returns one letter per group in file order ('G', 'P', 'S'). Bytes that hold no such sequence
// of groups, or that read two ways, throw kesp::Error with the reason, e.g. "no record kind fits
// the bytes at offset 1568".
std::string infer_kinds(std::string_view bytes, const KindEvidence& evidence);

}  // namespace kesp
