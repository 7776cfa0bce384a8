! Reference for namelist output, run by tests/platform/test_namelist.cpp: writes one group
! whose values the test registers too.
program namelist_ref
  implicit none
  integer :: i
  integer :: nstep = 3, neg = -42
  integer(8) :: big = 12345678901_8
  real(8) :: x = 0.1d0, small = 1d-300
  real :: f = 1.5
  logical :: flag = .true.
  character(len=3) :: calc = 'scf'
  character(len=6) :: quoted = 'a"b''c,'
  complex(8) :: z = (1d0, -2d0)
  complex :: c = (0.5, 1e30)
  integer :: iv(6) = [1, 1, 2, 2, 2, 3]
  integer :: long(20)
  integer :: runs(30)
  real(8) :: dv(6) = [-1d0, -1d0, 2d0, 1d300, 1d300, 0d0]
  real(8) :: grid(2, 3)
  real :: fv(3) = [2.0, 2.0, -1e-30]
  logical :: lv(13)
  character(len=2) :: sv(3) = ['a"', 'a"', 'xy']
  complex(8) :: zv(7)
  namelist /control/ nstep, neg, big, x, small, f, flag, calc, quoted, z, c, iv, long, runs, &
      dv, grid, fv, lv, sv, zv
  long = [(i, i = 1, 20)]
  do i = 1, 30
    runs(i) = i / 3
  end do
  grid = reshape([(i * 0.25d0, i = 1, 6)], [2, 3])
  lv = [(mod(i, 3) == 0, i = 1, 13)]
  zv = [(cmplx(i, -i, 8), i = 1, 7)]
  zv(7) = zv(6)
  write(*, nml=control)
end program
