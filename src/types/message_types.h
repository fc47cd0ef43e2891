// The client-daemon messages and every type they carry, in lists for the files that
// instantiate their MessagePack forms (src/codec/instances.h) and their diagnostic text
// (src/types/message_text.h) once in the library. A new type that a message carries joins one
// of the lists.
#pragma once

#include "src/types/messages.h"

// clang-format off

// The request and what it carries.
#define LUMVIK_REQUEST_TYPES(X)                                                                     \
  X(Request) X(QueryTarget) X(Command) X(Operation) X(Direction) X(MoveFocus) X(SizeChange)         \
  X(MouseCommand) X(DesktopTarget) X(DesktopAssignTarget) X(AppAssignment) X(DesktopOperation)      \
  X(LayoutOp) X(Frame) X(ScriptStateRequest) X(ScriptStateWrite) X(Expected) X(ScriptValue)

// The answer and what it carries, but for the state records.
#define LUMVIK_ANSWER_TYPES(X)                                                                      \
  X(Response) X(QueryAnswer) X(OpOutcome) X(ScriptStateReply) X(WriteOutcome) X(WindowSet)          \
  X(WindowRec) X(ColumnKind) X(ColumnSet) X(WorkspaceSet) X(DisplaySet) X(OpNode)

// The state event and the state records it shares with the answer.
#define LUMVIK_STATE_TYPES(X)                                                                       \
  X(StateEvent) X(QueryState) X(WindowState) X(DesktopKindState) X(DesktopState)                    \
  X(VirtualWorkspaceState) X(ActiveState)

// clang-format on
