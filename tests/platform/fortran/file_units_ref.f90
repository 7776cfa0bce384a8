! Reference files for tests/platform/test_file_units.cpp, written by gfortran: the test writes the
! same records with platform/file_units and compares the bytes.
!   fref_file_units_ref SEQUENTIAL_FILE DIRECT_FILE
! SEQUENTIAL_FILE: unformatted sequential records [int 7], [3 doubles] and a record of mixed
! items; DIRECT_FILE: unformatted direct access, recl 16 bytes, records 3 and 1 written.
program file_units_ref
  implicit none
  character(len=4096) :: seq_name, dir_name
  integer :: i
  call get_command_argument(1, seq_name)
  call get_command_argument(2, dir_name)

  open(10, file=trim(seq_name), form='unformatted', access='sequential', status='replace')
  write(10) 7
  write(10) 1.5d0, -2.25d0, 1.0d100
  write(10) 42, 2.5d0, 'hello', (i, i = 1, 3), 123456789012_8
  close(10)

  open(11, file=trim(dir_name), form='unformatted', access='direct', recl=16, status='replace')
  write(11, rec=3) 3, 3.5d0
  write(11, rec=1) 1
  close(11)
end program file_units_ref
