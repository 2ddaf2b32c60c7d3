# Run by Morrow's command window when it starts, before the main window
# shows.  What is defined here is at hand in every command typed there and in
# every script the IDE runs.
import morrow
from morrow import app
