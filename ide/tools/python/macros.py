# The macros of the IDE: Tools > Macros > Edit Macros opens this file.
#
# A macro is a Python function registered with the application object's
# addMacro(function, name, [description], [shortcutKey], [iconFile]); it
# then appears in Tools > Macros and on the Macros tool bar, and choosing it
# calls the function.  clearMacro(name) or clearMacro(function) removes every
# macro of that name or function, clearMacros() removes them all.  An
# exception raised by a macro prints its traceback on the command page of the
# output window, and the macro stays.
#
# For example, with the application object as `app`:
#
#     def greet():
#         print("Hello from a macro")
#
#     app.addMacro(greet, "Greet", "Prints a greeting", "Ctrl+Alt+G")
