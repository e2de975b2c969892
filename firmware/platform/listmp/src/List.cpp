// Local doubly linked circular lists with a sentinel.
#include "List.h"

#include "GateMP.h"

extern "C" {

// The sentinel closes the ring, so linking and unlinking write through neighbours with no special
// case for an empty list or an end. Construction must come first, since the other operations
// follow the links unchecked. The get and put forms run the bare operation inside the system gate;
// insertion, stepping and removal leave locking to the caller.
void List_construct(List_Object* list) {
    list->next = list;
    list->prev = list;
}

bool List_empty(List_Handle list) { return list->next == list; }

List_Elem* List_dequeue(List_Handle list) {
    List_Elem* e = list->next;
    if (e == list) return nullptr;
    list->next = e->next;
    // When e is the only element, e->next is the sentinel, so this resets list->prev too.
    e->next->prev = list;
    return e;
}

List_Elem* List_get(List_Handle list) {
    intptr_t key = GateMP_enterSystem();
    List_Elem* e = List_dequeue(list);
    GateMP_leaveSystem(key);
    return e;
}

void List_enqueue(List_Handle list, List_Elem* elem) {
    List_Elem* last = list->prev;
    elem->next = list;
    elem->prev = last;
    last->next = elem;
    list->prev = elem;
}

void List_put(List_Handle list, List_Elem* elem) {
    intptr_t key = GateMP_enterSystem();
    List_enqueue(list, elem);
    GateMP_leaveSystem(key);
}

void List_enqueueHead(List_Handle list, List_Elem* elem) {
    List_Elem* first = list->next;
    elem->next = first;
    elem->prev = list;
    first->prev = elem;
    list->next = elem;
}

void List_putHead(List_Handle list, List_Elem* elem) {
    intptr_t key = GateMP_enterSystem();
    List_enqueueHead(list, elem);
    GateMP_leaveSystem(key);
}

void List_insert(List_Handle list, List_Elem* newElem, List_Elem* curElem) {
    (void)list;
    // curElem acts as the sentinel of a list that newElem is appended to.
    List_enqueue(curElem, newElem);
}

List_Elem* List_next(List_Handle list, List_Elem* elem) {
    List_Elem* n = elem ? elem->next : list->next;
    return n == list ? nullptr : n;
}

void List_remove(List_Handle list, List_Elem* elem) {
    (void)list;
    // elem must be linked here: its own links stay as they were, so removing it twice would write
    // through stale neighbours.
    elem->prev->next = elem->next;
    elem->next->prev = elem->prev;
}

}  // extern "C"
