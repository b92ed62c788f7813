/* A plug-in for the plug-in call tests: functions that take and return a
   NUL-terminated byte string, and "Delete", which frees what they return
   (left out when built with NO_DELETE). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int calls;
static int deletes;

static char* Copy(const char* text) {
    char* out = malloc(strlen(text) + 1);
    if (out) strcpy(out, text);
    return out;
}

char* Echo(const char* argument) {
    char* out = malloc(strlen(argument) + 6);
    if (out) sprintf(out, "echo:%s", argument);
    return out;
}

/* How often it was called since the plug-in was loaded. */
char* Count(const char* argument) {
    char text[32];
    (void)argument;
    snprintf(text, sizeof text, "%d", ++calls);
    return Copy(text);
}

/* How many results were freed since the plug-in was loaded. */
char* Deletes(const char* argument) {
    char text[32];
    (void)argument;
    snprintf(text, sizeof text, "%d", deletes);
    return Copy(text);
}

char* Nothing(const char* argument) {
    (void)argument;
    return NULL;
}

#ifndef NO_DELETE
void Delete(char* result) {
    ++deletes;
    free(result);
}
#endif
