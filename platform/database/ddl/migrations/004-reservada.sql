/* From version 3 to 4: reserved for another line of work, which brings its own
   migration 004 in place of this file. Nothing to change. */
