// The handlers of the fast engine, by number: what the verifier writes into
// each decoded instruction (DecodedInstruction::handler) and the fast engine
// binds to the address of its code before it runs a function. Beyond each
// instruction's own handler there are handlers for sequences run as one,
// for the arithmetic built-ins done in place and for calls whose origin a
// run records.
#pragma once

#include <cstdint>

#include "format/builtin_table.h"
#include "format/instructions.h"

namespace refrun {

enum Handler : uint8_t {
  // 0 to kOperationCount - 1: each instruction's own handler, by its
  // operation number.
  //
  // Two instructions in one, for sequences that compiled code is full of;
  // the second instruction must be no place a backtrack entry resumes at.
  MoveAfterMark = kOperationCount,  // MarkTransplant, Transplant n
  CloseCallAndEnd,                  // CloseCall, EndStep
  // CloseCall after another CloseCall of the step (CloseCall is the
  // step's first), alone and with EndStep.
  CloseLaterCall,
  CloseLaterCallAndEnd,
  // A variable or a hole, then MatchRest: the last term of a pattern and
  // the rest.
  SymbolVarThenRest,  // MatchSymbolVarLeft, MatchRest
  TermVarThenRest,    // MatchTermVarLeft, MatchRest
  SetHoleThenRest,    // SetHole a b, MatchRest
  // MoveAfterMark, then CloseCall and EndStep: a call that ends with a
  // variable ends the step.
  MoveThenCloseCallAndEnd,
  MoveThenCloseLaterCallAndEnd,
  // A call of an arithmetic or comparison built-in, done in place.
  AddInPlace,  // AddOne, AddTwo; the operand b is what they add
  AddValuesInPlace,
  SubtractValuesInPlace,
  MultiplyValuesInPlace,
  CompareValuesInPlace,
  // OpenCall and OpenLabelledCall in a run that records where calls were
  // written (Machine::callOrigin): chosen as a function is decoded, so that
  // other runs do not even look.
  OpenCallRecorded,
  OpenLabelledCallRecorded,
  kHandlerCount,
};

// The built-ins done in place, by number: a value of one or two links in,
// one link out. kHandlerCount: a built-in called through its routine.
inline constexpr int inPlaceHandler(int number) {
  switch (number) {
    case BuiltinAddOne:
    case BuiltinAddTwo:
      return AddInPlace;
    case BuiltinCompareValues: return CompareValuesInPlace;
    case BuiltinAddValues: return AddValuesInPlace;
    case BuiltinSubtractValues: return SubtractValuesInPlace;
    case BuiltinMultiplyValues: return MultiplyValuesInPlace;
    default: return kHandlerCount;
  }
}

}  // namespace refrun
