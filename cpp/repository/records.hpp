// The module's result records: plain mutable records made with the host's dataclasses.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// Makes Reference, ApiEndpoint, ExternalDependency, ComponentInfo,
// DeadSymbol, CircularDependency and ImpactAnalysis, in this order, as
// dataclasses of module `m` (equality only within one record type, a
// readable repr, no hash; only Reference has defaults), and keeps
// the classes that operations build in loaded().
void add_records(nb::module_& m);

}  // namespace dq::repository
