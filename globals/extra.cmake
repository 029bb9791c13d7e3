# globals/: the reading's snapshot carries the link margin (merit/figures.h),
# so every program that links the globals links the figures too.
target_link_libraries(dmt_globals PUBLIC dmt_merit)
