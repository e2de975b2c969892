// Local doubly linked circular lists with a sentinel: the lists of one
// processor's messaging code. An empty list's sentinel points to itself.
// Each taking or adding operation comes bare (the caller holds whatever lock
// guards the list) and as a version that holds the system gate around it,
// usable between tasks and interrupt handlers.
#pragma once
#include <cstdint>

extern "C" {

typedef struct List_Elem {
    struct List_Elem* next;
    struct List_Elem* prev;
} List_Elem;
// A list is its sentinel.
typedef List_Elem List_Object;
typedef List_Object* List_Handle;

void List_construct(List_Object* list);
bool List_empty(List_Handle list);

// Take first: null when empty; the element's links are left as they were.
List_Elem* List_dequeue(List_Handle list);
List_Elem* List_get(List_Handle list);
// Append.
void List_enqueue(List_Handle list, List_Elem* elem);
void List_put(List_Handle list, List_Elem* elem);
// Prepend.
void List_enqueueHead(List_Handle list, List_Elem* elem);
void List_putHead(List_Handle list, List_Elem* elem);
// Inserts newElem in front of curElem; given the list itself as curElem,
// appends at the tail. The list argument is not used.
void List_insert(List_Handle list, List_Elem* newElem, List_Elem* curElem);
// The element after elem (the first for null); null at the end.
List_Elem* List_next(List_Handle list, List_Elem* elem);
// Unlinks elem from whatever list holds it. The list argument is not used.
void List_remove(List_Handle list, List_Elem* elem);

}  // extern "C"
