// Looking at a processor's kernel from the board's side (a participant of
// the board that holds its turn): the tasks that exist.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace thalos {

struct Cpu;

// The tasks of `cpu` created and not deleted (the idle loop is not one of
// them).
struct TaskInfo {
    std::string name;
    int priority;
    size_t stack_size;
    int mode;  // Thalos_TaskMode
};
std::vector<TaskInfo> tasks(Cpu* cpu);

}  // namespace thalos
