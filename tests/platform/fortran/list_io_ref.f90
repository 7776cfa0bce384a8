! Reference for list-directed I/O, run by tests/platform/test_list_io.cpp.
!   list_io_ref write   one list-directed record per case of the output table, in order
!   list_io_ref read    for every line on standard input, the line read list-directed into
!                       items of each type, with the status and the values (bit patterns)
program list_io_ref
  implicit none
  character(len=16) :: mode
  call get_command_argument(1, mode)
  if (mode == 'write') then
    call write_table()
  else if (mode == 'read') then
    call read_lines()
  else
    stop 2
  end if
contains

  subroutine write_table()
    integer :: i
    integer(8) :: k8(3) = [0_8, 1234567890123_8, -9223372036854775807_8 - 1_8]
    real(8) :: d
    real(8) :: inf, nan
    real :: finf
    inf = transfer(int(z'7FF0000000000000', 8), 1d0)
    nan = transfer(int(z'7FF8000000000000', 8), 1d0)
    finf = transfer(int(z'7F800000'), 1.0)
    print *, 7
    print *, 7, -8, 0
    print *, huge(i), -huge(i) - 1
    print *, 7_8, -huge(1_8)
    print *, k8
    print *, 1.0d0
    print *, 0d0, -0d0
    print *, -1.5d0, 0.1d0, 1d-300, 1d300, 1d-5, 123.456d0
    print *, 1d16, 1d17, 99999999999999984d0, 1d15 + 0.5d0
    d = transfer(int(z'3FB9999999999999', 8), 1d0)   ! the double below 0.1
    print *, d
    print *, 2d0**(-25), 3 * 2d0**(-25), 1.00000762939453125d0, 2.5d0**20
    print *, transfer(1_8, 1d0), huge(1d0), tiny(1d0), -tiny(1d0) / 2**20
    print *, 1.0, 0.1, 1e8, 1e9, 1e-30, 1e30, -2.5
    print *, 1.001953125, 2.0**(-20), 0.0, -0.0, huge(1.0), tiny(1.0)
    print *, .true., .false.
    print *, 'abc', 'def'
    print *, 'abc', 1, 'def'
    print *, 1, 'a', .true., 'b', 2d0, 'c', 3.0, .false.
    print *, (1d0, 2d0), (-1d-300, 1d300), (0.1d0, -1d0)
    print *, (1d16, 0d0), (1d17, 0.09d0), (-0d0, 1d-5)
    print *, (1.0, -2.0), (1e30, 0.1), (1e8, 0.09)
    print *, (1d0, 2d0), 1
    print *, 'x', (1d0, 2d0), .true., cmplx(2d0**(-25), 0d0, 8)
    print *, (i, i = 1, 30)
    print *, (i / 3d0, i = 1, 12)
    print *, (i / 3.0, i = 1, 12)
    print *, (mod(i, 3) == 0, i = 1, 20)
    print *, ('ab', i = 1, 50)
    print *, (cmplx(i / 3d0, -i / 3d0, 8), i = 1, 4)
    print *, inf, -inf, nan, finf, -finf
    print *, cmplx(inf, nan, 8), cmplx(1.0, -finf)
    print *
    print *, ''
    print *, '', 1, ''
  end subroutine

  subroutine read_lines()
    character(len=200) :: line
    character(len=40) :: a, b
    integer :: ios, i4, n(4)
    integer(8) :: i8
    real(8) :: d
    real :: f
    logical :: l
    complex(8) :: z
    do
      read(5, '(a)', iostat=ios) line
      if (ios /= 0) exit
      d = 0; read(line, *, iostat=ios) d
      write(*, '(a,i0,1x,z16.16)') 'R8 ', st(ios), transfer(d, 0_8)
      f = 0; read(line, *, iostat=ios) f
      write(*, '(a,i0,1x,z8.8)') 'R4 ', st(ios), transfer(f, 0)
      i4 = 0; read(line, *, iostat=ios) i4
      write(*, '(a,i0,1x,i0)') 'I4 ', st(ios), i4
      i8 = 0; read(line, *, iostat=ios) i8
      write(*, '(a,i0,1x,i0)') 'I8 ', st(ios), i8
      l = .false.; read(line, *, iostat=ios) l
      write(*, '(a,i0,1x,l1)') 'L ', st(ios), l
      z = 0; read(line, *, iostat=ios) z
      write(*, '(a,i0,1x,z16.16,1x,z16.16)') 'Z8 ', st(ios), transfer(z%re, 0_8), &
          transfer(z%im, 0_8)
      a = '-'; b = '-'; read(line, *, iostat=ios) a, b
      write(*, '(a,i0,1x,5a)') 'A ', st(ios), '[', trim(a), '][', trim(b), ']'
      n = -1; read(line, *, iostat=ios) n
      write(*, '(a,i0,4(1x,i0))') 'N ', st(ios), n
    end do
  end subroutine

  integer function st(ios)
    integer, intent(in) :: ios
    st = merge(0, merge(-1, 1, ios < 0), ios == 0)
  end function

end program
